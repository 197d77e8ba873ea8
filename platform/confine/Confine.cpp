#include "platform/confine/Confine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Tarvik { namespace platform {

namespace {

// Sanitizer runtimes reserve terabytes of address space.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressLimitWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kAddressLimitWorks = false;
#else
constexpr bool kAddressLimitWorks = true;
#endif
#else
constexpr bool kAddressLimitWorks = true;
#endif

bool limit(int resource, rlim_t value) {
    rlimit r{value, value};
    return ::setrlimit(resource, &r) == 0;
}

// No path of the file system can be opened, read, written or executed any more.
// False only when the kernel has Landlock and refused it.
bool landlock(std::string& why) {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return true;  // not in this kernel: seccomp alone
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
                             LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                             LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                             LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                             LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
#ifdef LANDLOCK_ACCESS_FS_REFER
    if (abi >= 2) attr.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
#endif
    const int fd = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (fd < 0) {
        why = std::string("landlock: ") + std::strerror(errno);
        return false;
    }
    const bool ok = ::syscall(SYS_landlock_restrict_self, fd, 0) == 0;
    if (!ok) why = std::string("landlock: ") + std::strerror(errno);
    ::close(fd);
    return ok;
}

bool seccomp(std::string& why) {
    // Whatever is not allowed fails with EPERM; a few calls that only an attacker
    // would make end the process at once.
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!ctx) {
        why = "seccomp_init failed";
        return false;
    }
    const int allowed[] = {
        SCMP_SYS(read),      SCMP_SYS(write),        SCMP_SYS(pread64),    SCMP_SYS(pwrite64),
        SCMP_SYS(readv),     SCMP_SYS(writev),       SCMP_SYS(lseek),      SCMP_SYS(fstat),
        SCMP_SYS(close),     SCMP_SYS(ftruncate),    SCMP_SYS(recvmsg),    SCMP_SYS(sendmsg),
        SCMP_SYS(mmap),      SCMP_SYS(munmap),       SCMP_SYS(mremap),     SCMP_SYS(brk),
        SCMP_SYS(madvise),   SCMP_SYS(mprotect),     SCMP_SYS(futex),      SCMP_SYS(clock_gettime),
        SCMP_SYS(getrandom), SCMP_SYS(exit),         SCMP_SYS(exit_group), SCMP_SYS(rt_sigreturn),
        SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction), SCMP_SYS(getpid), SCMP_SYS(gettid),
        SCMP_SYS(tgkill),    SCMP_SYS(nanosleep),    SCMP_SYS(poll),       SCMP_SYS(ppoll),
        // The sanitizers test memory for access through a pipe, and look at the signal stack
        // before a call that does not return.
        SCMP_SYS(pipe),       SCMP_SYS(pipe2),    SCMP_SYS(clock_nanosleep), SCMP_SYS(sched_yield),
        SCMP_SYS(sigaltstack),
    };
    int rc = 0;
    for (int sys : allowed) rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, sys, 0);
    // Kernel-side copies between held descriptors and room taken for them at once; the
    // process's own limits only.
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(copy_file_range), 0);
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fallocate), 0);
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A0(SCMP_CMP_EQ, 0));
    // fstat() of a descriptor (no path).
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1, SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
    for (int sys : {SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(socket), SCMP_SYS(connect), SCMP_SYS(ptrace),
                    SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(clone), SCMP_SYS(clone3), SCMP_SYS(kill)})
        rc |= seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, sys, 0);
    if (rc == 0) rc = seccomp_load(ctx);
    seccomp_release(ctx);
    if (rc != 0) why = std::string("seccomp: ") + std::strerror(-rc);
    return rc == 0;
}

bool rendererSeccomp(std::string& why) {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) {
        why = "seccomp_init failed";
        return false;
    }
    int rc = 0;
    for (int sys : {SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(socket), SCMP_SYS(connect), SCMP_SYS(ptrace),
                    SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(fork), SCMP_SYS(vfork),
                    SCMP_SYS(kill), SCMP_SYS(setsid), SCMP_SYS(setpgid)})
        rc |= seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, sys, 0);
    // Threads, but no new process: clone only with CLONE_THREAD; clone3's flags lie in
    // memory a filter cannot read, so the C library is sent back to clone.
    rc |= seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    if (rc == 0) rc = seccomp_load(ctx);
    seccomp_release(ctx);
    if (rc != 0) why = std::string("seccomp: ") + std::strerror(-rc);
    return rc == 0;
}

} // namespace

bool confine(const Confinement& c, std::string& why) {
    // Nothing the parent left open without close-on-exec stays reachable.
    if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0) {
        const long most = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
        for (long fd = 4; fd < most; ++fd) ::close(static_cast<int>(fd));
    }
    if (!limit(RLIMIT_CORE, 0) || ::prctl(PR_SET_DUMPABLE, 0) != 0) {
        why = "no core dumps";
        return false;
    }
    // The hard limit leaves room for one document's mapping, which the reader adds to its
    // soft limit while the mapping lives: file pages, not memory the document can claim.
    const rlimit as{c.memoryBytes, c.memoryBytes + kMappingRoom};
    if (kAddressLimitWorks && c.memoryBytes > 0 && ::setrlimit(RLIMIT_AS, &as) != 0) {
        why = "address-space limit";
        return false;
    }
    if (!limit(RLIMIT_NOFILE, static_cast<rlim_t>(c.openFiles)) || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        why = "descriptor limit";
        return false;
    }
    if (c.renderer) return rendererSeccomp(why);
    return landlock(why) && seccomp(why);
}

}} // namespace Tarvik::platform
