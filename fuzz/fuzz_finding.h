#pragma once
// What the fuzz targets do with an exception that is not the area's class for bad input: a
// contract breach (fmx::EInternalError) or an error the code under test did not put in its
// area's terms. Either is a finding: name it and abort, so the fuzzer keeps the input.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

[[noreturn]] inline void FuzzFinding(const std::exception& AError)
{
    std::fprintf(stderr, "finding: %s escaped: %s\n", typeid(AError).name(), AError.what());
    std::abort();
}
