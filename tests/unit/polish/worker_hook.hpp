#pragma once
// Path data that makes a worker of the editor's pool die at once (see worker_hook.cpp).
namespace polish_test {
inline constexpr const char* KILL_WORKER = "M0 0 L1 0 L1 1 Z kill";
}
