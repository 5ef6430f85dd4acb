// SPDX-License-Identifier: GPL-3.0-or-later
/* Runs commands for bench/run and reports on each: wall time, peak RSS, exit status.

   A small C process starts the children so that a child's peak RSS is its own: a child counts the
   resident pages of whatever process it was forked from until it executes, and Python's would
   hide every figure under its own 15 MB.

   Protocol on standard input, one request at a time: a line "ENVC ARGC", then ENVC lines of
   NAME=VALUE and ARGC lines of arguments. Answer on standard output: "NANOSECONDS KILOBYTES STATUS".
   The children's standard output and error go to /dev/null. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

static char* readLine (void)
{
    char* line = NULL;
    size_t size = 0;
    ssize_t n = getline (&line, &size, stdin);

    if (n < 0)
        exit (0);

    if (n > 0 && line[n - 1] == '\n')
        line[n - 1] = 0;

    return line;
}

int main (void)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    for (;;)
    {
        int envc = 0, argc = 0;
        char* header = readLine();

        if (sscanf (header, "%d %d", &envc, &argc) != 2 || argc < 1)
            return 2;

        free (header);
        char** env = calloc ((size_t) envc + 1, sizeof (char*));
        char** argv = calloc ((size_t) argc + 1, sizeof (char*));

        for (int i = 0; i < envc; ++i) env[i] = readLine();
        for (int i = 0; i < argc; ++i) argv[i] = readLine();

        struct timespec start, end;
        pid_t pid;
        int status = 0;
        struct rusage usage;

        clock_gettime (CLOCK_MONOTONIC, &start);

        if (posix_spawn (&pid, argv[0], &actions, NULL, argv, env) != 0)
            return 3;

        wait4 (pid, &status, 0, &usage);
        clock_gettime (CLOCK_MONOTONIC, &end);

        long long ns = (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
        int code = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        printf ("%lld %ld %d\n", ns, usage.ru_maxrss, code);
        fflush (stdout);

        for (int i = 0; i < envc; ++i) free (env[i]);
        for (int i = 0; i < argc; ++i) free (argv[i]);
        free (env);
        free (argv);
    }
}
