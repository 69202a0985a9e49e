// Dovsend: the quick sender, one document to one fax number.
#include "orvalis/dovsend/dovsend.h"

int main(int argc, char** argv)
{
    return orvalis::dovsend::runDovsend(argc, argv);
}
