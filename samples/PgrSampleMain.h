#pragma once
// The console samples' stand-in for the run-time's handling of an error that escapes a
// program: the error's class and message go to standard error and the program ends with exit
// status 1. A script that ends normally gives exit status 0. Each sample's main() is one call:
//
//     int main() { return pgrsample::RunConsoleSample(Script); }

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

namespace pgrsample {

// The readable class name of an exception object, such as "pagora::EFOpenError".
inline std::string ClassName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(mangled);
}

// Runs the script; everything it created is freed before the report is written.
template <typename Script>
int RunConsoleSample(Script script) {
    try {
        script();
        return 0;
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "Exception %s: %s\n", ClassName(error).c_str(), error.what());
    } catch (...) {
        std::fflush(stdout);
        std::fputs("Exception of an unknown class\n", stderr);
    }
    return 1;
}

}  // namespace pgrsample
