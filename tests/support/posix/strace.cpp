/*
 * Finds an strace that works on this machine and builds the arguments to trace kavusers with it.
 */
#include "support/strace.hpp"

#include "support/run_program.hpp"

#include <filesystem>

namespace test_support {

// Each candidate has to trace /bin/true successfully; being installed is not enough.
std::optional<std::string> usable_strace()
{
    for (auto path : { "/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace" }) {
        if (!std::filesystem::exists(path))
            continue;
        // A container may forbid tracing.
        auto probe = run_program(path, "/", { "-qq", "-o", "/dev/null", "/bin/true" });
        if (probe.status == 0)
            return std::string(path);
    }
    return std::nullopt;
}

// The path of strace itself is not in the list. The options must precede the binary, since strace
// passes on whatever follows it.
std::vector<std::string> strace_kavusers(const std::string& trace_file, const std::vector<std::string>& options,
    const std::vector<std::string>& args)
{
    // LeakSanitizer cannot run under a tracer.
    std::vector<std::string> arguments { "-f", "-qq", "-o", trace_file, "-E", "ASAN_OPTIONS=detect_leaks=0" };
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(KAVUSERS_BINARY);
    arguments.insert(arguments.end(), args.begin(), args.end());
    return arguments;
}

}
