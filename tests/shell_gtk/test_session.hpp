#pragma once
// The process around GUI tests and benchmarks: their own D-Bus session, and
// programs run to completion. Their X server is screen/xvfb.hpp's.
#include <string>

namespace bm::test {

// Runs a program with arguments (no shell) and waits; its exit status.
int run_program(const std::string& program, const std::string& arg1 = "",
                const std::string& arg2 = "", const std::string& arg3 = "");

// Re-executes the current program under dbus-run-session with the variables
// GUI tests need, once; returns only inside the session.
void enter_test_session(int argc, char** argv);

}  // namespace bm::test
