// The host programs' command line, parsed directly: what a handler gets and what the parser leaves
// behind in the arguments (a value may be a key).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/commandline.h"

namespace {

using orrishost::CommandLineRules;
using orrishost::ProgramArguments;

// Arguments in buffers of the test's own, as main's argv would be.
struct Argv {
    explicit Argv(std::vector<std::string> args) : text(std::move(args)) {
        for (std::string& arg : text) pointers.push_back(&arg[0]);
        pointers.push_back(nullptr);
    }
    ProgramArguments arguments() {
        return ProgramArguments::given(static_cast<int>(text.size()), pointers.data());
    }
    std::vector<std::string> text;
    std::vector<char*> pointers;
};

TEST(CommandLine, ValuesReachTheirHandlersAndLeaveNoCopyInTheArguments) {
    const std::string first = "a key of thirty-two bytes or more, given after a space";
    const std::string second = "short key";  // held inside a std::string, not on the heap
    Argv argv({"prog", "--key", first, "--key=" + second, "--flag", "operand", "--", "--key"});
    std::vector<std::string> keys;
    std::vector<std::string> operands;
    bool flag = false;
    const CommandLineRules rules{"prog",
                                 "usage\n",
                                 {{"--key", true,
                                   [&](const std::string& v, QString*) {
                                       keys.push_back(v);
                                       return true;
                                   }},
                                  {"--flag", false,
                                   [&](const std::string&, QString*) {
                                       flag = true;
                                       return true;
                                   }}},
                                 [&](int, const std::string& operand, QString*) {
                                     operands.push_back(operand);
                                     return true;
                                 },
                                 {}};
    int status = -1;
    ASSERT_TRUE(orrishost::parseCommandLine(argv.arguments(), rules, status));
    EXPECT_EQ(keys, (std::vector<std::string>{first, second}));
    EXPECT_TRUE(flag);
    EXPECT_EQ(operands, (std::vector<std::string>{"operand", "--key"}));

    // Every byte of each value is zero in the arguments; names and operands stay.
    EXPECT_EQ(argv.text[2], std::string(first.size(), '\0'));
    EXPECT_EQ(argv.text[3], "--key=" + std::string(second.size(), '\0'));
    EXPECT_EQ(argv.text[1], "--key");
    EXPECT_EQ(argv.text[5], "operand");
}

TEST(CommandLine, AValueIsWipedAlsoWhenItsHandlerRefusesIt) {
    Argv argv({"prog", "--key=not-good-enough"});
    const CommandLineRules rules{"prog",
                                 "usage\n",
                                 {{"--key", true,
                                   [](const std::string&, QString* error) {
                                       return orrishost::refuse(error, "--key is too short");
                                   }}},
                                 [](int, const std::string&, QString*) { return true; },
                                 {}};
    int status = -1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(orrishost::parseCommandLine(argv.arguments(), rules, status));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, orrishost::kExitUsage);
    // One line of error and one that points to the usage, never the usage itself.
    EXPECT_EQ(err, "prog: error: --key is too short\nTry 'prog --help' for more information.\n");
    EXPECT_EQ(argv.text[1], "--key=" + std::string(15, '\0'));
}

TEST(CommandLine, AnArgumentQuotedInTheReasonKeepsItsBytes) {
    // UTF-8 on every system: the reason is text until it is printed, and printed once as UTF-8.
    Argv argv({"prog", "--K\xC3\xA4se-\xE2\x82\xAC=value"});
    const CommandLineRules rules{
        "prog", "usage\n", {}, [](int, const std::string&, QString*) { return true; }, {}};
    int status = -1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(orrishost::parseCommandLine(argv.arguments(), rules, status));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "prog: error: unknown option --K\xC3\xA4se-\xE2\x82\xAC\n"
              "Try 'prog --help' for more information.\n");
}

}  // namespace
