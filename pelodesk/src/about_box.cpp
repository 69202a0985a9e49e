/*
 * Builds the About dialog and returns it unshown, so showing and deleting it is left to the caller
 * or to the parent widget. Its texts come from the build information, the string table and the
 * settings and branding passed in, and are read once while the widgets are made. The values get
 * numeric object names, which let findChild pick them out.
 */
#include "orvalis/pelodesk/about_box.h"

#include "orvalis/base/build_info.h"
#include "orvalis/config/settings.h"
#include "orvalis/pelodesk/dialog_support.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace orvalis::pelodesk {

QString ownerLine(const Branding& branding)
{
    if (!branding.copyright.empty())
        return QString::fromStdString(branding.copyright);
    return QString::fromUtf8("\u00a9 ") + QString::fromStdString(branding.entrepriseName);
}

QDialog* createAboutBox(QWidget* parent, const std::string& caption, const Settings& settings,
                        const Branding& branding)
{
    auto* box = new QDialog(parent);
    box->setObjectName(QStringLiteral("APROPOS"));
    box->setMinimumWidth(360);
    box->setWindowTitle(QString::fromStdString(caption));
    auto* layout = new QVBoxLayout(box);
    auto* logo = new QLabel(box);
    logo->setObjectName(QStringLiteral("logo"));
    // A missing or unreadable logo gives a null pixmap. The empty label then stays in the layout
    // and the dialog still opens.
    QPixmap image(QString::fromStdString(settings.logoFile));
    if (!image.isNull())
        logo->setPixmap(image);
    layout->addWidget(logo);
    auto* form = new QFormLayout;
    // Captures form and box by reference, which holds because it is called only before this
    // function returns. The id becomes the object name, so 1056 is found as "1056".
    auto field = [&](const char* label, int id, const QString& value) {
        auto* shown = new QLabel(value, box);
        shown->setObjectName(QString::number(id));
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(QString::fromUtf8(label), shown);
    };
    field("Version", 1056, QString::fromLatin1(suiteVersion()));
    field("Build date", 1057, QString::fromLatin1(buildDate()));
    field("Package", 1058, tableText(kStrPackageVersion));
    field("Working folder", 1154, QString::fromStdString(settings.tmpPelorinPath));
    layout->addLayout(form);
    // The branding's about text holds its copyright line when it has one.
    if (branding.copyright.empty()) {
        auto* owner = new QLabel(ownerLine(branding), box);
        owner->setObjectName(QStringLiteral("owner"));
        layout->addWidget(owner);
    }
    auto* about = new QLabel(QString::fromStdString(branding.aboutText), box);
    about->setObjectName(QStringLiteral("1070"));
    layout->addWidget(about);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, box);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, box, &QDialog::accept);
    layout->addWidget(buttons);
    return box;
}

} // namespace orvalis::pelodesk
