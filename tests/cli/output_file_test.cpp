// tests/cli/output_file_test.cpp
//
// `-o OUT` naming the input is refused, by name, hard link or symbolic
// link; a different file with the same bytes, or a missing OUT or input,
// is not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "cli/cli_error.h"
#include "cli/output_file.h"
#include "tests/fixture/fixture.h"

namespace velkor_cli {
namespace {

TEST(OutputFile, OutNamingTheInputIsRefused)
{
    fixture::TempDir dir;
    const std::string input = dir.file("input.npy");
    std::ofstream(input) << "input";
    const std::string hard = dir.file("hard.npy"), soft = dir.file("soft.npy"), other = dir.file("other.npy");
    ASSERT_EQ(link(input.c_str(), hard.c_str()), 0);
    ASSERT_EQ(symlink(input.c_str(), soft.c_str()), 0);
    std::ofstream(other) << "input";
    for (const std::string& out : {input, hard, soft, dir.path() + "/./input.npy"}) {
        try {
            refuseOutputOverInput(out, input);
            ADD_FAILURE() << out << " was not refused";
        } catch (const Failure& e) {
            EXPECT_EQ(e.identifier, "cli:outputIsInput");
            EXPECT_NE(std::string(e.what()).find("'" + out + "'"), std::string::npos) << e.what();
        }
    }
    // A different file with the same bytes, a missing OUT or a missing input.
    EXPECT_NO_THROW(refuseOutputOverInput(other, input));
    EXPECT_NO_THROW(refuseOutputOverInput(dir.file("new.npy"), input));
    EXPECT_NO_THROW(refuseOutputOverInput(input, dir.file("missing.ntf")));
}

}  // namespace
}  // namespace velkor_cli
