// reading/gateway.cpp
//
// tovFunction, the module's one export. A call decodes the layout, checks
// the bit depth before touching the file, opens it, reads the image, fills
// the first output slot, and only then releases the descriptor and closes
// the file. Should the host end the call while the file is open (a missing
// region field, say), the file is closed on the way out.
#include "host/hz.h"
#include "reading/read_image.h"
#include "request/descriptor.h"
#include "request/input_file.h"

extern "C" HZ_EXPORT void tovFunction(int outputCount, hzArray* outputs[], int inputCount, const hzArray* inputs[])
{
    (void)outputCount;
    ImageDescriptor* descriptor = decodeImageDescriptor(inputs[0]);
    checkBitDepth(descriptor);
    openInputFile(descriptor->filename);
    try {
        const hzArray* region = inputCount >= 2 ? inputs[1] : nullptr;
        outputs[0] = readImage(descriptor, region);
    } catch (...) {
        if (inputFile) closeInputFile();
        throw;
    }
    freeImageDescriptor(descriptor);
    closeInputFile();
}
