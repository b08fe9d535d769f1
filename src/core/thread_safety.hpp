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
// The caller holds the lock, before and after.
#define SF_REQUIRES(...) SF_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes the lock and returns with it held.
#define SF_ACQUIRE(...) SF_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function gives the lock back.
#define SF_RELEASE(...) SF_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
