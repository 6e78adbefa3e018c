// Compile check only (the portable code under Apple's target triple, on
// glibc's headers): glibc's posix_spawn, plus the Darwin spawn flag that
// closes every descriptor not named in the file actions, with the value
// Darwin documents, and the action that names one to keep.
#pragma once
#include_next <spawn.h>
#ifndef POSIX_SPAWN_CLOEXEC_DEFAULT
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
#endif
// Darwin's action that keeps a descriptor open in the child under that flag.
extern "C" int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* actions,
                                                      int fd);
