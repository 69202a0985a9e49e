// Pelodesk: the fax document editor and sender.
#include "orvalis/pelodesk/app.h"

int main(int argc, char** argv)
{
    return orvalis::pelodesk::runPelodesk(argc, argv);
}
