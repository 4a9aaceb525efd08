#pragma once

namespace testing_support {

// A listening TCP socket on 127.0.0.1 at a free port, which goes to `port`; -1 when the system
// refuses one.
int listen_on_loopback(int backlog, int& port);

}  // namespace testing_support
