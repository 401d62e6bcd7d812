// host/error_identifiers.h
//
// Every error identifier the layers around the module raise, in one list:
// raise sites name these constants, never a string of their own, and
// docs/reference.md's error table explains each (the ctest error_table
// fails when one is missing there). The module's own identifiers (velkor:,
// vekrol:) are its error kinds in host/errors.h.
// A reader would get wrong: an identifier is a contract people script
// against; renaming one is an interface change, listed in the reference.
#pragma once

namespace error_id {

// The host runtime (runtime/): inputs it turns away, allocation, loading and calling a module; the host input caps
// (embed/host_tree.h) use its family too.
inline constexpr const char* hzBadClass = "hz:badClass";
inline constexpr const char* hzBadComplexity = "hz:badComplexity";
inline constexpr const char* hzBadFree = "hz:badFree";
inline constexpr const char* hzBadRange = "hz:badRange";
inline constexpr const char* hzContainsItself = "hz:containsItself";
inline constexpr const char* hzElementIndex = "hz:elementIndex";
inline constexpr const char* hzInternal = "hz:internal";
inline constexpr const char* hzMissingField = "hz:missingField";
inline constexpr const char* hzModuleLoad = "hz:moduleLoad";
inline constexpr const char* hzNestedTooDeep = "hz:nestedTooDeep";
inline constexpr const char* hzNoInput = "hz:noInput";
inline constexpr const char* hzNoOutput = "hz:noOutput";
inline constexpr const char* hzNotNumericScalar = "hz:notNumericScalar";
inline constexpr const char* hzNotStructure = "hz:notStructure";
inline constexpr const char* hzNotText = "hz:notText";
inline constexpr const char* hzOutOfMemory = "hz:outOfMemory";
inline constexpr const char* hzTooManyElements = "hz:tooManyElements";
inline constexpr const char* hzTooManyFields = "hz:tooManyFields";
inline constexpr const char* hzTooManyValues = "hz:tooManyValues";
inline constexpr const char* hzUnknown = "hz:unknown";

// The header reader and writer (nitf/), and the read request's checks of a file against its headers (embed/).
inline constexpr const char* nitfBadField = "nitf:badField";
inline constexpr const char* nitfBadMask = "nitf:badMask";
inline constexpr const char* nitfBandCount = "nitf:bandCount";
inline constexpr const char* nitfBitDepth = "nitf:bitDepth";
inline constexpr const char* nitfBlockGrid = "nitf:blockGrid";
inline constexpr const char* nitfBlockTooLarge = "nitf:blockTooLarge";
inline constexpr const char* nitfComplex = "nitf:complex";
inline constexpr const char* nitfCompressed = "nitf:compressed";
inline constexpr const char* nitfEncrypted = "nitf:encrypted";
inline constexpr const char* nitfFileChanged = "nitf:fileChanged";
inline constexpr const char* nitfFileOpen = "nitf:fileOpen";
inline constexpr const char* nitfImageNumber = "nitf:imageNumber";
inline constexpr const char* nitfInterleave = "nitf:interleave";
inline constexpr const char* nitfJ2kCodestream = "nitf:j2kCodestream";
inline constexpr const char* nitfJpegBlocks = "nitf:jpegBlocks";
inline constexpr const char* nitfIo = "nitf:io";
inline constexpr const char* nitfLengthMismatch = "nitf:lengthMismatch";
inline constexpr const char* nitfLut = "nitf:lut";
inline constexpr const char* nitfNotNitf = "nitf:notNitf";
inline constexpr const char* nitfPackedRowMode = "nitf:packedRowMode";
inline constexpr const char* nitfPixelType = "nitf:pixelType";
inline constexpr const char* nitfSegmentNumber = "nitf:segmentNumber";
inline constexpr const char* nitfTruncated = "nitf:truncated";
inline constexpr const char* nitfTruncatedHeader = "nitf:truncatedHeader";
inline constexpr const char* nitfVersion = "nitf:version";
inline constexpr const char* nitfWriteField = "nitf:writeField";
inline constexpr const char* nitfWriteFile = "nitf:writeFile";

// The decoders of compressed images (codec/): a block's or a tile's stream, loading the decoder's library.
inline constexpr const char* codecBadJ2k = "codec:badJ2k";
inline constexpr const char* codecBadJpeg = "codec:badJpeg";
inline constexpr const char* codecBadBilevel = "codec:badBilevel";
inline constexpr const char* codecLibrary = "codec:library";

// The module-calling layer (embed/): the read request, the pool and split reads.
inline constexpr const char* readComplexBands = "read:complexBands";
inline constexpr const char* readOutputClass = "read:outputClass";
inline constexpr const char* readReduce = "read:reduce";
inline constexpr const char* readRunOutput = "read:runOutput";
inline constexpr const char* readThreads = "read:threads";

// The SICD XML (embed/sicd_xml.h): a document that cannot be read, a broken amplitude table.
inline constexpr const char* readSicdXml = "read:sicdXml";
inline constexpr const char* readSicdSegments = "read:sicdSegments";

// Georeferencing and GeoTIFF output (geo/), and loading velkor_geo.so.
inline constexpr const char* geoBounds = "geo:bounds";
inline constexpr const char* geoGeotiff = "geo:geotiff";
inline constexpr const char* geoLibrary = "geo:library";
inline constexpr const char* geoPixelMapping = "geo:pixelMapping";

// The tool (cli/) and the atomic output files every writer uses (files/).
inline constexpr const char* cliInternal = "cli:internal";
inline constexpr const char* cliOutOfMemory = "cli:outOfMemory";
inline constexpr const char* cliOutputFile = "cli:outputFile";
inline constexpr const char* cliOutputIsInput = "cli:outputIsInput";
inline constexpr const char* cliPng = "cli:png";
inline constexpr const char* cliStdout = "cli:stdout";

}  // namespace error_id
