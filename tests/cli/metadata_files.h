// tests/cli/metadata_files.h
//
// The metadata test files of cli_make_test_files (see metadata_files.cpp)
// and what the tests expect of them, as the manifest's "metadata" entry.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

nlohmann::ordered_json writeMetadataFiles(const std::string& dir);
