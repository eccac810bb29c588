#include "host/commandline.h"

#include <cstdio>

namespace orrishost {
namespace {

void wipe(std::string& text) {
    volatile char* bytes = &text[0];
    for (size_t i = 0; i < text.size(); ++i) bytes[i] = '\0';
    text.clear();
}

const Option* find(const std::vector<Option>& options, const std::string& name) {
    for (const Option& option : options) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

// Applies argv[i] (and its value, which may be argv[i + 1]) when it is an option; false with the
// reason when it is not one of the table's or lacks its value.
bool applyOption(int argc, char** argv, int& i, const std::vector<Option>& options,
                 std::string& error) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const Option* option = find(options, name);
    if (!option) {
        // The whole argument is not echoed when it carries a value: that value may be a key.
        error = "unknown option " + (eq == std::string::npos ? arg : name);
        return false;
    }
    std::string value;
    if (eq != std::string::npos) {
        if (!option->takesValue) {
            error = name + " takes no value";
            return false;
        }
        value = arg.substr(eq + 1);
    } else if (option->takesValue) {
        if (i + 1 >= argc) {
            error = name + " needs a value";
            return false;
        }
        value = argv[++i];
    }
    const bool applied = option->apply(value, error);
    wipe(value);
    return applied;
}

}  // namespace

bool parseCommandLine(int argc, char** argv, const CommandLineRules& rules, int& exitStatus) {
    std::string error;
    bool operandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool isOption = !operandsOnly && arg.size() > 1 && arg[0] == '-';
        if (isOption && (arg == "--help" || arg == "-h")) {
            std::fputs(rules.usage, stdout);
            exitStatus = kExitOk;
            return false;
        }
        bool ok = true;
        if (isOption && arg == "--") {
            operandsOnly = true;
        } else if (isOption) {
            ok = applyOption(argc, argv, i, rules.options, error);
        } else {
            ok = rules.operand(i, arg, error);
        }
        if (!ok) {
            exitStatus = commandLineFailure(rules.program, error, rules.usage);
            return false;
        }
    }
    if (rules.validate && !rules.validate(error)) {
        exitStatus = commandLineFailure(rules.program, error, rules.usage);
        return false;
    }
    return true;
}

int commandLineFailure(const char* program, const std::string& reason, const char* usage) {
    std::fprintf(stderr, "%s: error: %s\n\n%s", program, reason.c_str(), usage);
    return kExitUsage;
}

}  // namespace orrishost
