#pragma once
// zelt-run --serve: the SCPI instrument on a socket, until a stop signal.

#include "link/DevIO.h"

#include <string>

struct ServeRequest {
    std::string where;  ///< [ADDRESS:]PORT
    std::string allow;  ///< networks, separated by commas; "" when none were given
    int idleS = 600;
    bool vxi11 = true; ///< VXI-11 beside the socket
};

/// Serves until a stop signal comes: its exit status, 2 when it cannot serve.
int serveScpi(DevIO &link, const ServeRequest &r);
