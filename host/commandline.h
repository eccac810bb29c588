#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

// The command line of the host programs, one convention for all: options start with "--"; an
// option with a value takes it as "--name value" or "--name=value"; "--help" or "-h" shows the
// usage text, and "--version" the version where the program has one; "--" makes every later
// argument an operand. Arguments are UTF-8 text on Windows and the bytes as given elsewhere
// (ProgramArguments). A bad command line is reported one way: "PROGRAM: error: REASON" and a line
// that points to --help on stderr, exit status 2. Any other failure is "PROGRAM: error: REASON" on
// stderr, exit status 1. A handler or check that refuses gives false and its reason through
// `QString* error`, which may be null (the error convention in the README's layout section).
// A reason becomes bytes (UTF-8) only where it is printed; an argument quoted in it is read as
// UTF-8.
namespace orrishost {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// What an option or operand handler does with what it was given: false with the reason in error.
using OptionHandler = std::function<bool(const std::string& value, QString* error)>;
using OperandHandler =
    std::function<bool(int position, const std::string& operand, QString* error)>;

struct Option {
    const char* name;  // with its leading "--"
    bool takesValue;
    OptionHandler apply;  // value is empty for an option without one
};

struct CommandLineRules {
    const char* program;
    const char* usage;
    std::vector<Option> options;
    // Every argument that is no option, with its position on the command line.
    OperandHandler operand;
    // Runs once every argument is applied: what needs the whole command line to judge.
    std::function<bool(QString* error)> validate;
    // Makes what "--version" prints on stdout, asked only when the option is given (a program's
    // version names its deployment fingerprint, made from the deployment values); without it the
    // option is unknown.
    std::string (*version)() = nullptr;
};

// The program's arguments as the convention reads them. The constructor takes main's: on Windows
// it reads the wide command line instead, as UTF-8 (the C run-time's argv holds the arguments in
// the ANSI code page, which turns every character it cannot show into '?'); elsewhere it uses argv
// as given. given() uses argc and argv as they are everywhere (tests, a list of one's own).
class ProgramArguments {
public:
    ProgramArguments(int argc, char** argv);
    static ProgramArguments given(int argc, char** argv);
    ~ProgramArguments();

    ProgramArguments(ProgramArguments&&) = default;
    ProgramArguments(const ProgramArguments&) = delete;
    ProgramArguments& operator=(const ProgramArguments&) = delete;

    int argc() const { return m_argc; }
    char** argv() const { return m_argv; }

private:
    ProgramArguments() = default;

    int m_argc = 0;
    char** m_argv = nullptr;
    // The UTF-8 arguments made from the wide command line, when argv points into them.
    std::vector<std::string> m_text;
    std::vector<char*> m_pointers;
};

// Applies the command line to the rules' handlers. True when the program goes on; false with
// exitStatus set when it ends here: 0 once "--help" printed the usage text (or "--version" the
// version) on stdout, 2 once a bad command line was reported. Option values may be keys: the
// parser's one copy of each and its bytes in the arguments are wiped with wipeBytes once its
// handler ran. What a handler keeps is its own to wipe. (On Windows the system's own copy of the
// command line stays as it is.)
bool parseCommandLine(const ProgramArguments& arguments, const CommandLineRules& rules,
                      int& exitStatus);

// A signed 32-bit whole number in decimal, the whole text: an option's or command's number.
bool parseInt32(const QByteArray& text, qint32& out);

// The one way a host-side check refuses: sets *error to reason (when error is not null) and gives
// false.
bool refuse(QString* error, const QString& reason);

// Reports a bad command line (or an operand that cannot be used) the one way; gives kExitUsage.
int commandLineFailure(const char* program, const QString& reason);

// Reports any other failure the one way; gives kExitFailure.
int reportFailure(const char* program, const QString& reason);

}  // namespace orrishost
