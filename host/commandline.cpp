#include "host/commandline.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

#include "common/wipebytes.h"

namespace orrishost {
namespace {

const Option* find(const std::vector<Option>& options, const std::string& name) {
    for (const Option& option : options) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

// Applies argv[i] (and its value, which may be argv[i + 1]) when it is an option; false with the
// reason when it is not one of the table's or lacks its value. The value is read from argv once,
// into the copy the handler sees; both are wiped after the handler ran.
bool applyOption(int argc, char** argv, int& i, const std::vector<Option>& options,
                 QString* error) {
    char* const arg = argv[i];
    char* const eq = std::strchr(arg, '=');
    const size_t nameLength = eq ? static_cast<size_t>(eq - arg) : std::strlen(arg);
    const std::string name(arg, nameLength);
    const Option* option = find(options, name);
    if (!option) {
        // Only the name: an argument with '=' carries a value, and the value may be a key.
        return refuse(error, "unknown option " + QString::fromStdString(name));
    }
    char* value = nullptr;
    if (eq) {
        if (!option->takesValue) {
            return refuse(error, QString::fromStdString(name) + " takes no value");
        }
        value = eq + 1;
    } else if (option->takesValue) {
        if (i + 1 >= argc) return refuse(error, QString::fromStdString(name) + " needs a value");
        value = argv[++i];
    }
    std::string copy = value ? std::string(value) : std::string();
    const bool applied = option->apply(copy, error);
    orriscore::wipeBytes(copy);
    if (value) orriscore::wipeBytes(value, std::strlen(value));
    return applied;
}

}  // namespace

ProgramArguments::ProgramArguments(int argc, char** argv) : m_argc(argc), m_argv(argv) {
#ifdef _WIN32
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return;
    for (int i = 0; i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size > 0 ? static_cast<size_t>(size) : 1, '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &text[0], size, nullptr, nullptr);
        text.resize(std::strlen(text.c_str()));
        m_text.push_back(std::move(text));
    }
    LocalFree(wide);
    for (std::string& text : m_text) m_pointers.push_back(&text[0]);
    m_pointers.push_back(nullptr);
    m_argc = count;
    m_argv = m_pointers.data();
#endif
}

ProgramArguments ProgramArguments::given(int argc, char** argv) {
    ProgramArguments arguments;
    arguments.m_argc = argc;
    arguments.m_argv = argv;
    return arguments;
}

ProgramArguments::~ProgramArguments() {
    for (std::string& text : m_text) orriscore::wipeBytes(text);
}

bool parseCommandLine(const ProgramArguments& arguments, const CommandLineRules& rules,
                      int& exitStatus) {
    const int argc = arguments.argc();
    char** const argv = arguments.argv();
    QString error;
    bool operandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const char* const arg = argv[i];
        const bool isOption = !operandsOnly && arg[0] == '-' && arg[1] != '\0';
        if (isOption && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
            std::fputs(rules.usage, stdout);
            exitStatus = kExitOk;
            return false;
        }
        if (isOption && rules.version && std::strcmp(arg, "--version") == 0) {
            std::fputs(rules.version().c_str(), stdout);
            exitStatus = kExitOk;
            return false;
        }
        bool ok = true;
        if (isOption && std::strcmp(arg, "--") == 0) {
            operandsOnly = true;
        } else if (isOption) {
            ok = applyOption(argc, argv, i, rules.options, &error);
        } else {
            ok = rules.operand(i, arg, &error);
        }
        if (!ok) {
            exitStatus = commandLineFailure(rules.program, error);
            return false;
        }
    }
    if (rules.validate && !rules.validate(&error)) {
        exitStatus = commandLineFailure(rules.program, error);
        return false;
    }
    return true;
}

bool parseInt32(const QByteArray& text, qint32& out) {
    const char* begin = text.constData();
    const char* end = begin + text.size();
    qint32 value = 0;
    const auto result = std::from_chars(begin, end, value, 10);
    if (text.isEmpty() || result.ec != std::errc() || result.ptr != end) {
        return false;
    }
    out = value;
    return true;
}

bool refuse(QString* error, const QString& reason) {
    if (error) *error = reason;
    return false;
}

// The printing edge: a reason is UTF-8 on stderr on every system.
int commandLineFailure(const char* program, const QString& reason) {
    std::fprintf(stderr, "%s: error: %s\nTry '%s --help' for more information.\n", program,
                 reason.toUtf8().constData(), program);
    return kExitUsage;
}

int reportFailure(const char* program, const QString& reason) {
    std::fprintf(stderr, "%s: error: %s\n", program, reason.toUtf8().constData());
    return kExitFailure;
}

}  // namespace orrishost
