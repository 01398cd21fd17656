/*
 * Runs one turn of a c-ares channel: its sockets are packed into a poll() array, the wait is cut
 * to the next time-out, and ready descriptors go back to the channel.
 */
#include "common/aresloop.h"

#include <poll.h>

int AresService(ares_channel channel, int wait_ms) {
  ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
  int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
  pollfd fds[ARES_GETSOCK_MAXNUM];
  int count = 0;
  for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
    short events = 0;
    if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
    if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
    if (!events) continue;
    fds[count].fd = sockets[i];
    fds[count].events = events;
    fds[count].revents = 0;
    ++count;
  }
  if (count == 0) return 0;
  if (wait_ms > 0) {
    timeval limit = {wait_ms / 1000, (wait_ms % 1000) * 1000};
    timeval next;
    timeval* due = ares_timeout(channel, &limit, &next);
    // Microseconds round up: 1200 left become 2 ms, since 1 ms would wake before the time-out is
    // due.
    wait_ms = static_cast<int>(due->tv_sec * 1000 + (due->tv_usec + 999) / 1000);
  }
  int ready = poll(fds, count, wait_ms < 0 ? 0 : wait_ms);
  if (ready <= 0) {
    ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs
    return count;
  }
  for (int i = 0; i < count; ++i) {
    if (!fds[i].revents) continue;
    // An error or hang-up counts as both directions, so the channel hears of it whichever it
    // awaited.
    bool in = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
    bool out = fds[i].revents & (POLLOUT | POLLERR | POLLHUP);
    ares_process_fd(channel, in ? fds[i].fd : ARES_SOCKET_BAD, out ? fds[i].fd : ARES_SOCKET_BAD);
  }
  return count;
}
