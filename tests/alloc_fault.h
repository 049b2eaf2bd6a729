#ifndef PLEXA_TESTS_ALLOC_FAULT_H
#define PLEXA_TESTS_ALLOC_FAULT_H

// Test-only: a program linked with alloc_fault.cpp has a global operator new
// that counts its calls and fails the n-th with std::bad_alloc, as a full
// memory would. malloc is left alone: the sanitizers own it.

namespace alloc_fault {

// Fails the n-th allocation from now on (and no other); 0 fails none.
void FailAllocation(long long n);

// The allocations since the last FailAllocation (or the start).
long long Allocations();

}  // namespace alloc_fault

#endif  // PLEXA_TESTS_ALLOC_FAULT_H
