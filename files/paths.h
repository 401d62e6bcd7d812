// files/paths.h
//
// The folder a path's file lies in: where every writer puts the temporary
// file of an output, and the scratch files of its work, so that the final
// rename never crosses file systems.
// A reader would get wrong: nothing is resolved or looked up; it is the
// text before the last slash ("out.tif" lies in ".", "/out.tif" in "/").
#pragma once

#include <string>

namespace velkor_files {

std::string folderOf(const std::string& path);

}  // namespace velkor_files
