#pragma once

// Failing one chosen call of the store's file operations. The test program is
// linked with --wrap for each call below, so the store's calls go through
// these wrappers; they pass every call through until the armed step, which
// fails with the chosen errno (or, for a short write, writes half of its bytes
// and lets the next call fail), or where the process kills itself with
// SIGKILL, as a crash or a power cut would stop it, or stops itself with
// SIGSTOP, so that another process can act at that very moment.

#include <optional>
#include <string>
#include <vector>

namespace faults {

struct Call {
    std::string name;    // "write", "fsync", "open", ...
    std::string target;  // the path, or the path the descriptor was opened with
    bool mayBeIgnored;   // its failure need not fail the operation
};

enum class Mode { Fail, ShortWriteThenFail, Kill, Stop };

// Arms step `step` (1-based, counting every wrapped call) to fail with `err`.
void arm(int step, int err, Mode mode);
void disarm();

// Kills the process right before its `nth` (1-based) call named `name`.
void armKillAt(const std::string& name, int nth);

// Stops the process (SIGSTOP) right before its `nth` call named `name`; it
// goes on with that call when it is continued.
void armStopAt(const std::string& name, int nth);

// While nothing is armed, fsync (and fdatasync) return at once: for building
// a test's starting point quickly. Armed calls are real again.
void skipSyncs(bool skip);

// The calls made since arm(), in order.
const std::vector<Call>& calls();

// The call that was made to fail, if the armed step was reached.
std::optional<Call> injected();

}  // namespace faults
