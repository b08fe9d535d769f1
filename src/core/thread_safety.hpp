// Clang's thread-safety annotations: which lock guards a member, which a function needs
// held, takes or gives back. The Clang build checks them (-Wthread-safety -Werror, see
// `make clang`); other compilers see nothing. The lock they name is a storefront::Mutex
// (core/mutex.hpp): libstdc++'s own std::mutex carries no annotations.
#pragma once

#if defined(__clang__)
#define SF_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define SF_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (a capability), named in the analysis's messages.
#define SF_CAPABILITY(name) SF_THREAD_ANNOTATION(capability(name))
// An object that holds a lock from its construction to its destruction.
#define SF_SCOPED_CAPABILITY SF_THREAD_ANNOTATION(scoped_lockable)
// A member read and written only with the lock held.
#define SF_GUARDED_BY(x) SF_THREAD_ANNOTATION(guarded_by(x))
// A pointer member whose pointee is read and written only with the lock held.
#define SF_PT_GUARDED_BY(x) SF_THREAD_ANNOTATION(pt_guarded_by(x))
// The caller holds the lock, before and after.
#define SF_REQUIRES(...) SF_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller must not hold the lock (the function takes it itself).
#define SF_EXCLUDES(...) SF_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes the lock and returns with it held.
#define SF_ACQUIRE(...) SF_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function gives the lock back.
#define SF_RELEASE(...) SF_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function takes the lock when it returns the given value.
#define SF_TRY_ACQUIRE(...) SF_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function returns a reference to the given lock.
#define SF_RETURN_CAPABILITY(x) SF_THREAD_ANNOTATION(lock_returned(x))
// The function aborts unless the calling thread holds the lock.
#define SF_ASSERT_CAPABILITY(x) SF_THREAD_ANNOTATION(assert_capability(x))
// Leaves a function out of the analysis; say why wherever it is used.
#define SF_NO_THREAD_SAFETY_ANALYSIS SF_THREAD_ANNOTATION(no_thread_safety_analysis)
