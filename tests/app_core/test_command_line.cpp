/*
 * Tests the parsing of the program's arguments. ParseEmbedded reads six integer-text parameters in
 * a fixed order (top, left, compact height, compact width, port, network address), counts how many
 * it applied and records where it stopped and with what text. CommandLine also tells apart a
 * single file argument, several file names of one log, and a lone help or version request. Each
 * test builds a CommandLine straight from a vector through the line helper, except the argv test,
 * which goes through FromArgv. A failed parameter's text is judged by the same rule as StrToInt,
 * so converting it again gives the same error message.
 */
#include "app/core/CommandLine.h"
#include "platform/ConvertError.h"
#include "app/core/IntText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using spectr::CommandLine;
using spectr::EmbeddedParams;
using spectr::ParseEmbedded;

// Builds the line from the arguments alone, as if the program name had already been dropped.
CommandLine line(std::vector<std::string> args) { return CommandLine{std::move(args)}; }

TEST(CommandLine, SixParametersInTheirOrder)
{
    // All six values are integer text, so all are applied and failedPosition 0 means no parameter
    // failed.
    const auto p = ParseEmbedded(line({"100", "50", "120", "300", "3", "17"}));
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->complete());
    EXPECT_EQ(p->top, 100);
    EXPECT_EQ(p->left, 50);
    EXPECT_EQ(p->compactHeight, 120); // height comes before width
    EXPECT_EQ(p->compactWidth, 300);
    EXPECT_EQ(p->port, 3);
    EXPECT_EQ(p->netAddr, 17);
    EXPECT_EQ(p->failedPosition, 0);
}

TEST(CommandLine, StopsAtTheFirstParameterThatIsNotIntegerText)
{
    // applied counts the parameters taken before the stop; failedPosition is the 1-based position
    // of the first one not taken, or 0 when all six were; failedText is that parameter's text,
    // empty when it was absent.
    struct Case {
        std::vector<std::string> args;
        int applied;
        int failedPosition;
        const char* failedText;
    };
    // Worked rows: five values apply 5 and fail at position 6 with empty text; an empty second
    // value stops at 2; a seventh argument is not looked at, so all six apply and failedPosition
    // stays 0.
    const Case cases[] = {
        {{"100", "abc"}, 1, 2, "abc"},
        {{"100", "50", "120", "300", "3z"}, 4, 5, "3z"},
        {{"100", "50", "120", "300", "3"}, 5, 6, ""}, // missing sixth
        {{"x"}, 0, 1, "x"},
        {{"100", "", "120", "300", "3", "17"}, 1, 2, ""},
        {{"100", "50", "120", "300", "3", "17", "extra"}, 6, 0, ""},
    };
    for (const Case& c : cases) {
        const auto p = ParseEmbedded(line(c.args));
        // Each case's first parameter is non-empty, so a result comes back even when that first
        // parameter fails, as "x" does.
        ASSERT_TRUE(p);
        EXPECT_EQ(p->applied, c.applied) << c.args.size() << " args";
        EXPECT_EQ(p->failedPosition, c.failedPosition);
        EXPECT_EQ(p->failedText, c.failedText);
    }
    // After a stop at the fifth parameter, the four before it keep their values and the port keeps
    // 0.
    const auto p = ParseEmbedded(line({"100", "50", "120", "300", "3z"}));
    EXPECT_EQ(p->top, 100);
    EXPECT_EQ(p->left, 50);
    EXPECT_EQ(p->port, 0) << "the port was not taken";
    // failedText is kept verbatim, so converting it again raises the conversion error that quotes
    // "3z".
    try {
        spectr::StrToInt(p->failedText);
        FAIL();
    } catch (const spectr::EConvertError& e) {
        EXPECT_STREQ(e.what(), "'3z' is not a valid integer value.");
    }
}

TEST(CommandLine, EmptyOrAbsentFirstParameterIsANormalStart)
{
    // No result at all when the first parameter is absent or empty, even with five valid values
    // after it; an empty later parameter instead gives a result stopped at its position.
    EXPECT_FALSE(ParseEmbedded(line({})));
    EXPECT_FALSE(ParseEmbedded(line({""})));
    EXPECT_FALSE(ParseEmbedded(line({"", "50", "120", "300", "3", "17"})));
}

TEST(CommandLine, PortAndAddressTakeTheLowEightBits)
{
    const auto p = ParseEmbedded(line({"100", "50", "120", "300", "3", "300"}));
    ASSERT_TRUE(p && p->complete());
    // LowByte keeps the low eight bits: 300 is 0x12C, whose low byte 0x2C is 44; -1 and 0x1FF both
    // give 255.
    EXPECT_EQ(spectr::LowByte(p->netAddr), 44); // 300 - 256
    EXPECT_EQ(spectr::LowByte(-1), 255);
    EXPECT_EQ(spectr::LowByte(0x1FF), 255);
}

TEST(CommandLine, FromArgvSkipsTheProgramNameAndKeepsRawArguments)
{
    const char* argv[] = {"/opt/spectr/spectr", "log 1.vy2"};
    // param is 1-based over the arguments after the program name; position 0 and positions past
    // the end give empty text, not the program name.
    const CommandLine cl = CommandLine::FromArgv(2, argv);
    ASSERT_EQ(cl.args, std::vector<std::string>{"log 1.vy2"});
    EXPECT_EQ(cl.param(1), "log 1.vy2");
    EXPECT_EQ(cl.param(2), "");
    EXPECT_EQ(cl.param(0), "");
}

TEST(CommandLine, OneParameterThatIsNotIntegerTextIsAFileArgument)
{
    // A file argument needs exactly one argument that is neither integer text nor empty; "100"
    // alone counts as an embedded start instead.
    EXPECT_EQ(line({"log.vy2"}).fileArgument(), "log.vy2");
    EXPECT_EQ(line({"100"}).fileArgument(), std::nullopt);
    EXPECT_EQ(line({""}).fileArgument(), std::nullopt);
    EXPECT_EQ(line({"a.vy2", "b"}).fileArgument(), std::nullopt);
    EXPECT_EQ(line({}).fileArgument(), std::nullopt);
}

TEST(CommandLine, SeveralNamesAreTheFilesOfOneLogUnlessAnEmbeddedStart)
{
    using Names = std::vector<std::string>;
    // Two or more names come back in order, even when a later one such as "7" is integer text; a
    // single name, an empty argument or a first argument that is integer text gives none.
    EXPECT_EQ(line({"a.vy2", "b.vy2", "c.vy2"}).fileArguments(), (Names{"a.vy2", "b.vy2", "c.vy2"}));
    EXPECT_EQ(line({"a.vy2", "7"}).fileArguments(), (Names{"a.vy2", "7"}));
    EXPECT_EQ(line({"a.vy2"}).fileArguments(), Names{}); // one name: fileArgument()
    EXPECT_EQ(line({"10", "20", "30", "40", "5", "1"}).fileArguments(), Names{});
    EXPECT_EQ(line({"a.vy2", ""}).fileArguments(), Names{});
    EXPECT_EQ(line({}).fileArguments(), Names{});
}

TEST(CommandLine, HelpAndVersionOnlyWhenAlone)
{
    using Info = CommandLine::Info;
    const struct {
        std::vector<std::string> args;
        Info info;
    } cases[] = {
        {{"--help"}, Info::Help},
        {{"-h"}, Info::Help},
        {{"--version"}, Info::Version},
        {{}, Info::None},
        {{"--help", "50", "120", "300", "3", "17"}, Info::None}, // a start line stays one
        {{"100", "--version"}, Info::None},
        {{"--HELP"}, Info::None},
        {{"help"}, Info::None},
    };
    // Help and version count only as the sole argument and with exact spelling and case; "--help"
    // followed by five values is left to the embedded parser.
    for (const auto& c : cases) EXPECT_EQ(line(c.args).infoRequested(), c.info) << testing::PrintToString(c.args);
}

} // namespace
