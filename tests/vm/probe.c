// The guest's measuring helper, built static for the busybox guest.
//   probe outq DEV          what the driver of DEV still holds to send
//   probe signal SIG PID    "@@ signal", then the signal, then "@@ sent US"
//                           with the microseconds the kill took
//   probe node PATH MS      waits up to MS for PATH: "@@ node US" or "@@ no node"
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static long long nowUs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "outq") == 0) {
        const int fd = open(argv[2], O_RDONLY | O_NOCTTY | O_NONBLOCK);
        int queued = -1;
        if (fd < 0 || ioctl(fd, TIOCOUTQ, &queued) != 0) {
            perror(argv[2]);
            return 1;
        }
        printf("@@ outq %d\n", queued);
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "signal") == 0) {
        const int sig = strcmp(argv[2], "KILL") == 0 ? SIGKILL : strcmp(argv[2], "TERM") == 0 ? SIGTERM : SIGINT;
        const pid_t pid = (pid_t)atoi(argv[3]);
        // The mark goes out before the signal: the host times it on arrival.
        write(1, "@@ signal\n", 10);
        const long long before = nowUs();
        const int rc = kill(pid, sig);
        const long long took = nowUs() - before;
        printf("@@ sent %lld %d\n", took, rc);
        return rc == 0 ? 0 : 1;
    }
    if (argc == 4 && strcmp(argv[1], "node") == 0) {
        const long long start = nowUs(), end = start + atoll(argv[3]) * 1000;
        struct stat sb;
        while (stat(argv[2], &sb) != 0) {
            if (nowUs() > end) {
                printf("@@ no node\n");
                return 1;
            }
            usleep(2000);
        }
        printf("@@ node %lld\n", nowUs() - start);
        return 0;
    }
    fprintf(stderr, "usage: probe outq DEV | signal SIG PID | node PATH MS\n");
    return 2;
}
