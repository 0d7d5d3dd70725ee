// The cancel flag of the work a thread does. The job system installs a job's flag on the threads
// that work for it; the child processes and the HTTP layer below it read the flag here, so that a
// cancel reaches a wait deep inside a stage without a flag passed down every call.
#include "platform/platform.hpp"

namespace qb::platform {

namespace {

thread_local const std::atomic<bool>* thread_flag = nullptr;

}  // namespace

const std::atomic<bool>* thread_cancel_flag() { return thread_flag; }

bool thread_cancel_requested() { return thread_flag && thread_flag->load(); }

ThreadCancelScope::ThreadCancelScope(const std::atomic<bool>* flag) : previous_(thread_flag) { thread_flag = flag; }

ThreadCancelScope::~ThreadCancelScope() { thread_flag = previous_; }

}  // namespace qb::platform
