#pragma once

// An HTTP status with which a server that is there says no (forbidden, not
// found, gone, too many requests): asking again at once brings nothing.
// Time-outs (408) and the server's own troubles (5xx) pass.
inline bool isRefusalStatus(int status)
{
    return status >= 400 && status <= 499 && status != 408;
}
