// Registers the program's images (toolbar, background) held in a static library.
#include <QtCore/qglobal.h>
#include <QtCore/qresource.h>

void orvalisInitPelodeskResources()
{
    Q_INIT_RESOURCE(pelodesk);
}
