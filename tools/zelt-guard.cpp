// Started by zelt and zelt-run beside each run on a serial port: puts the
// generator at rest when the program ends without doing so itself.

#include "platform/Guardian.h"

int main()
{
    return platform::Guardian::serve();
}
