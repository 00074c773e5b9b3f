// Loaded into every process of a test (LD_PRELOAD, by tests/support/run-test.sh): every attempt to
// reach past this machine is refused and written down, so a test run never sends anything out and a
// test that would is seen.
// A name is refused before it is looked up (the query itself would leave the machine) unless it
// is this machine's own; a connection or datagram is refused unless it goes to a loopback address.
// The record goes to the file VESKLY_OUTSIDE_LOG names, one line per attempt; the test runner
// fails the test when that file is not empty.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void record(const char* what, const char* target)
{
    const char* path = getenv("VESKLY_OUTSIDE_LOG");
    if (!path || !*path)
        return;
    char program[64] = "?";
    const int comm = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (comm >= 0) {
        const ssize_t n = read(comm, program, sizeof program - 1);
        program[n > 0 ? n : 0] = '\0';
        if (char* end = strchr(program, '\n'))
            *end = '\0';
        close(comm);
    }
    char line[512];
    const int length = snprintf(line, sizeof line, "%s %s (%s, pid %d)\n", what, target, program, int(getpid()));
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // One write per line with O_APPEND: lines of several processes do not mix.
    [[maybe_unused]] const ssize_t written
        = write(fd, line, size_t(length < int(sizeof line) ? length : int(sizeof line) - 1));
    close(fd);
}

bool isLoopback(const sockaddr* address)
{
    if (!address)
        return true;
    if (address->sa_family == AF_INET) {
        const in_addr_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        return (ip >> 24) == 127 || ip == INADDR_ANY;
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&ip) || IN6_IS_ADDR_UNSPECIFIED(&ip))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&ip) && ip.s6_addr[12] == 127;
    }
    // Local sockets, netlink and the like never leave the machine.
    return true;
}

void describe(const sockaddr* address, char* out, size_t size)
{
    char ip[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &v4->sin_addr, ip, sizeof ip);
        port = ntohs(v4->sin_port);
    } else if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &v6->sin6_addr, ip, sizeof ip);
        port = ntohs(v6->sin6_port);
    }
    snprintf(out, size, "%s port %d", ip, port);
}

bool refused(const char* what, const sockaddr* address)
{
    if (isLoopback(address))
        return false;
    char target[96];
    describe(address, target, sizeof target);
    record(what, target);
    errno = ENETUNREACH;
    return true;
}

bool isNumeric(const char* node)
{
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, node, buffer) == 1 || inet_pton(AF_INET6, node, buffer) == 1;
}

bool endsWith(const char* text, const char* tail)
{
    const size_t a = strlen(text);
    const size_t b = strlen(tail);
    return a >= b && strcasecmp(text + a - b, tail) == 0;
}

bool isThisMachine(const char* node)
{
    if (strcasecmp(node, "localhost") == 0 || endsWith(node, ".localhost")
        || strcasecmp(node, "localhost.localdomain") == 0 || strcasecmp(node, "ip6-localhost") == 0
        || strcasecmp(node, "ip6-loopback") == 0)
        return true;
    char host[256] = "";
    return gethostname(host, sizeof host - 1) == 0 && strcasecmp(node, host) == 0;
}

template <typename F> F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int connect(int fd, const sockaddr* address, socklen_t length)
{
    static const auto next = real<int (*)(int, const sockaddr*, socklen_t)>("connect");
    if (refused("connect", address))
        return -1;
    return next(fd, address, length);
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const sockaddr* address, socklen_t length)
{
    static const auto next = real<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
    if (address && refused("sendto", address))
        return -1;
    return next(fd, data, size, flags, address, length);
}

ssize_t sendmsg(int fd, const msghdr* message, int flags)
{
    static const auto next = real<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    if (message && message->msg_name && refused("sendmsg", static_cast<const sockaddr*>(message->msg_name)))
        return -1;
    return next(fd, message, flags);
}

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    static const auto next = real<int (*)(const char*, const char*, const addrinfo*, addrinfo**)>("getaddrinfo");
    if (node && !isNumeric(node) && !isThisMachine(node)) {
        record("lookup", node);
        return EAI_NONAME;
    }
    return next(node, service, hints, result);
}

} // extern "C"
