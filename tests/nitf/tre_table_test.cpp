// tests/nitf/tre_table_test.cpp
//
// The TRE table itself and the decoder's refusals: the compiled table parses,
// its tags are unique, every level names each field once, and every count,
// width or condition names a field read before it where it stands;
// malformed table text is refused with its line; a TRE that does not fit
// its definition (cut, too long, a count or width that is no number or
// more than the bytes left) keeps its raw bytes and names its problem. What
// the fields of each tag hold is checked against GDAL in test_gdal_tres.py.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "nitf/metadata.h"
#include "nitf/tre_table.h"

namespace nitf {
namespace {

std::string tre(const std::string& tag, const std::string& data)
{
    std::string length = std::to_string(data.size());
    return tag + std::string(6 - tag.size(), ' ') + std::string(5 - length.size(), '0') + length + data;
}

// Checks one level; `known` holds the fields readable there (this level's
// before the item, and every enclosing level's).
void checkLevel(const std::string& tag, const std::vector<TreItem>& items, std::set<std::string> known)
{
    std::set<std::string> names;
    auto named = [&](const std::string& name) {
        if (name.empty()) return;
        EXPECT_TRUE(names.insert(name).second) << tag << ": " << name << " twice in one level";
    };
    // A name is a field read before, or LOOP[OUTER].FIELD: a group read
    // before and an enclosing one.
    auto readable = [&](const std::string& expression) {
        for (const std::string& name : treExpressionNames(expression)) {
            const size_t open = name.find('['), close = name.find("].");
            if (open == std::string::npos) {
                EXPECT_TRUE(known.count(name)) << tag << ": " << name << " is not read before";
            } else {
                ASSERT_NE(close, std::string::npos) << tag << ": " << name;
                EXPECT_TRUE(known.count("group " + name.substr(0, open))) << tag << ": " << name;
                EXPECT_TRUE(known.count("enclosing " + name.substr(open + 1, close - open - 1))) << tag << ": " << name;
            }
        }
    };
    for (const TreItem& item : items) {
        switch (item.kind) {
        case TreItem::Kind::Field:
            if (!item.widthFrom.empty()) readable(item.widthFrom);
            if (!item.widthBy.empty()) readable(item.widthBy);
            named(item.name);
            if (!item.name.empty()) known.insert(item.name);
            break;
        case TreItem::Kind::Loop: {
            readable(item.count);
            named(item.name);
            std::set<std::string> inside = known;
            inside.insert("enclosing " + item.name);
            checkLevel(tag, item.items, inside);
            known.insert("group " + item.name);
            break;
        }
        case TreItem::Kind::Refusal: EXPECT_FALSE(item.name.empty()) << tag << ": a refusal without words"; break;
        case TreItem::Kind::Condition:
            readable(item.subject);
            checkLevel(tag, item.items, known);  // fields of a condition join this level
            for (const TreItem& inner : item.items)
                if (inner.kind == TreItem::Kind::Field && !inner.name.empty()) {
                    named(inner.name);
                    known.insert(inner.name);
                }
            break;
        }
    }
}

TEST(TreTable, EveryDefinitionIsSound)
{
    std::set<std::string> tags;
    for (const TreDefinition& d : treDefinitions()) {
        SCOPED_TRACE(d.tag);
        EXPECT_TRUE(tags.insert(d.tag).second) << "defined twice";
        EXPECT_FALSE(d.items.empty());
        checkLevel(d.tag, d.items, {});
    }
    for (const char* tag : {"BLOCKA", "RPC00B", "ICHIPB", "STDIDC", "USE00A", "PIAIMC", "HISTOA", "J2KLRA"})
        EXPECT_NE(findTreDefinition(tag), nullptr) << tag;
    EXPECT_EQ(findTreDefinition("BLOCKA")->length, 123u);
}

TEST(TreTable, MalformedTableTextIsRefusedWithItsLine)
{
    const struct {
        const char* story;
        const char* text;
        const char* words;
    } cases[] = {
        {"a field before any TRE", "NAME 3\n", "line 1: a field before the first TRE"},
        {"a loop never closed", "TRE ABCDEF\nN 1\nLOOP G N\nX 2\n", "not closed"},
        {"END without a group", "TRE ABCDEF\nX 2\nEND\n", "line 3: END without a group"},
        {"a width of zero", "TRE ABCDEF\nX 0\n", "width 0"},
        {"an IF without its operator", "TRE ABCDEF\nX 1\nIF X 1\nEND\n", "IF takes"},
        {"a tag too long", "TRE ABCDEFG\n", "up to 6 characters"},
        {"an unknown encoding", "TRE ABCDEF\nX 4 z\n", "line 2: an encoding other than u or f"},
        {"a binary number too wide", "TRE ABCDEF\nX 9 u\n", "1 to 8 bytes"},
        {"a binary float of 3 bytes", "TRE ABCDEF\nX 3 f\n", "4 or 8 bytes"},
        {"a bit test without hexadecimal bits", "TRE ABCDEF\nX 1 u\nIF X & 0xZZ\nEND\n", "hexadecimal bits"},
        {"a count not closed", "TRE ABCDEF\nN 1\nLOOP G N*(N+1\nX 1\nEND\n", "line 3: a malformed count"},
        {"a width with a stray sign", "TRE ABCDEF\nN 1\nX N+\n", "a malformed width"},
        {"widths without their width", "TRE ABCDEF\nWIDTHS 01a=3 01b\n", "KEY=WIDTH pairs, not 01b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        try {
            parseTreTable(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
        }
    }
}

TEST(TreExpression, CountsAndWidthsComputeOrNameWhatIsWrong)
{
    const TreLookup lookup = [](const std::string& name, uint64_t& value, std::string& why) {
        if (name == "N") return value = 4, true;
        if (name == "BIG") return value = 1234567890, true;
        why = "no field " + name;
        return false;
    };
    const struct {
        const char* expression;
        bool ok;
        uint64_t value;   // when ok
        const char* why;  // when not
    } cases[] = {
        {"N*(N+1)/2", true, 10, ""},
        {"2*N-3", true, 5, ""},
        {"(N+2)*(N-1)", true, 18, ""},
        {"BIG*BIG*BIG", true, uint64_t(1) << 40, ""},  // saturates, then refused as more than the bytes left
        {"N-5", false, 0, "N-5 below zero"},
        {"N/(N-4)", false, 0, "divides by zero"},
        {"N*M", false, 0, "no field M"},
        {"N*(N+1", false, 0, "malformed expression"},
        {"N+", false, 0, "malformed expression"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        uint64_t value = 0;
        std::string why;
        ASSERT_EQ(evaluateTreExpression(c.expression, lookup, value, why), c.ok) << why;
        if (c.ok) EXPECT_EQ(value, c.value);
        else EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    EXPECT_EQ(treExpressionNames("NPAR*(NPAR+1)/2+N_2"), (std::vector<std::string>{"NPAR", "NPAR", "N_2"}));
}

TEST(TreDecoding, DataThatDoesNotFitItsDefinitionKeepsItsRawBytes)
{
    // J2KLRA: ORIG 1, NLEVELS_O 2, NBANDS_O 5, NLAYERS_O 3, then LAYER_ID 3 + BITRATE 9 per layer.
    const std::string layers =
        "000"
        "00.031250"
        "001"
        "00.062500";
    const std::string good =
        "0"
        "05"
        "00001"
        "002" +
        layers;
    // ENGRDA: RESRC 20, RECNT 3, then per record ENGLN 2 and a label of ENGLN bytes ...
    const std::string engrda = std::string(20, 'R') + "001" + "99" + "label";
    const struct {
        const char* story;
        std::string tag, data;
        const char* words;  // in the problem
    } cases[] = {
        {"cut inside the second layer", "J2KLRA", good.substr(0, good.size() - 4), "too short for BITRATE"},
        {"bytes after the last field", "J2KLRA", good + "xyz", "3 bytes past its last field"},
        {"a count that is no number", "J2KLRA",
         "0"
         "05"
         "00001"
         "0x2" +
             layers,
         "NLAYERS_O = '0x2'"},
        {"a count larger than the bytes left", "J2KLRA",
         "0"
         "05"
         "00001"
         "999" +
             layers,
         "NLAYERS_O = 999 for the count of LAYER, more than the 24 bytes left"},
        {"a width larger than the bytes left", "ENGRDA", engrda, "ENGLN = 99 for ENGLBL's width"},
        {"a fixed-length tag of the wrong length", "CSDIDA", std::string(69, '0'), "its definition 70 bytes"},
        // SENSRB: four module flags, reference time and position (86 bytes), four more flags,
        // no point sets, then one time-stamped set, whose value widths depend on its type.
        // ... then no point sets, time-stamped nor pixel-referenced sets, no uncertainties, and
        // one additional parameter of 9999 values of PARAMETER_SIZE 0 bytes each (bytes enough
        // follow for the count to pass), refused before it makes 9999 empty groups.
        {"groups of no bytes", "SENSRB",
         "NNNN" + std::string(86, '0') + "NNNN" + "00" + "00" + "00" + "000" + "001" + std::string(25, 'P') + "000" +
             "9999" + std::string(10000, 'x'),
         "SENSRB has 9999 groups ADDITIONAL_PARAMETER_VALUES of no bytes"},
        // RSMGGA: IID 80, EDITION 40, 6 + 42 + 1 bytes, NPLN 3, 126 + 18 + 6 bytes: no plane at all.
        {"a count below zero", "RSMGGA", std::string(169, 'x') + "000" + std::string(150, '1'),
         "NPLN-1 below zero for the count of IG"},
        // ... then one time-stamped set whose type names no field.
        {"a value whose type names no field", "SENSRB",
         "NNNN" + std::string(86, '0') + "NNNN" + "00" + "01" + "99z0001" + std::string(40, '0'),
         "TIME_STAMP_TYPE_MM = '99z', which names no field TIME_STAMP_VALUE_NNNN can hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        const std::vector<Tre> tres = parseTres(tre(c.tag, c.data) + tre("ZZZZZZ", "after"), "XHD", 100);
        ASSERT_EQ(tres.size(), 2u) << "the TRE after it is still listed";
        const Tre& t = tres[0];
        EXPECT_FALSE(t.decoded);
        EXPECT_TRUE(t.fields.empty() && t.loops.empty()) << "nothing decoded in part";
        EXPECT_EQ(t.raw, c.data);
        EXPECT_NE(t.problem.find(c.words), std::string::npos) << t.problem;
        EXPECT_EQ(tres[1].raw, "after");
    }
    // RSMDCB: IID, EDITION, TID (160), NROWCB 01, NIMGE 002, two images (IIDI 80, NCOLCB) of 1 and 3
    // columns, INCAPD N, then per image one row of as many CRSCOV (21) as its own NCOLCB.
    const std::string rsmdcb = std::string(160, 'I') + "01" + "002" + std::string(80, 'A') + "01" +
                               std::string(80, 'B') + "03" + "N" + std::string(4 * 21, '7');
    const std::vector<Tre> crs = parseTres(tre("RSMDCB", rsmdcb), "XHD", 100);
    ASSERT_TRUE(crs[0].decoded) << crs[0].problem;
    ASSERT_EQ(crs[0].loops.size(), 2u);
    const TreLoop& images = crs[0].loops[1];
    EXPECT_EQ(images.name, "CRS_IMAGE");
    ASSERT_EQ(images.groups.size(), 2u);
    EXPECT_EQ(images.groups[0].loops[0].groups[0].loops[0].groups.size(), 1u) << "the first image's NCOLCB";
    EXPECT_EQ(images.groups[1].loops[0].groups[0].loops[0].groups.size(), 3u) << "the second image's NCOLCB";
    // ILLUMB: 200 bands (32 bytes each), 99 other sources (40), no comment, 251 bytes of datums, a
    // mask of no bits, then 9 sets of 49 bytes, each of 200 bands x 99 other sources of no bytes.
    const std::string nested = "0200" + std::string(40, 'U') + std::string(200 * 32, '1') + "99" +
                               std::string(99 * 40, 'O') + "0" + std::string(251, 'D') + std::string(3, '\0') + "009" +
                               std::string(9 * 49, '2');
    const std::vector<Tre> empty = parseTres(tre("ILLUMB", nested), "XHD", 100);
    EXPECT_FALSE(empty[0].decoded);
    EXPECT_TRUE(empty[0].loops.empty());
    EXPECT_NE(empty[0].problem.find("more than 65536 groups of no bytes in all"), std::string::npos)
        << empty[0].problem;

    const std::vector<Tre> fits = parseTres(tre("J2KLRA", good), "XHD", 100);
    ASSERT_TRUE(fits[0].decoded) << fits[0].problem;
    ASSERT_EQ(fits[0].loops.size(), 1u);
    EXPECT_EQ(fits[0].loops[0].name, "LAYER");
    EXPECT_EQ(fits[0].loops[0].position, 4u) << "after NLAYERS_O";
    ASSERT_EQ(fits[0].loops[0].groups.size(), 2u);
    EXPECT_EQ(fits[0].loops[0].groups[1].fields[1].value, "00.062500");
}

}  // namespace
}  // namespace nitf
