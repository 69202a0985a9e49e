#include "orvalis/pelodesk/about_box.h"

#include "orvalis/config/settings.h"
#include "orvalis/pelodesk/dialog_support.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace orvalis::pelodesk {

QDialog* createAboutBox(QWidget* parent, const std::string& caption, const Settings& settings,
                        const Branding& branding)
{
    auto* box = new QDialog(parent);
    box->setObjectName(QStringLiteral("APROPOS"));
    box->setWindowTitle(QString::fromStdString(caption));
    auto* layout = new QVBoxLayout(box);
    auto* logo = new QLabel(box);
    logo->setObjectName(QStringLiteral("logo"));
    QPixmap image(QString::fromStdString(settings.logoFile));
    if (!image.isNull())
        logo->setPixmap(image);
    layout->addWidget(logo);
    auto* form = new QFormLayout;
    auto field = [&](const char* label, int id, const QString& value) {
        auto* shown = new QLabel(value, box);
        shown->setObjectName(QString::number(id));
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(QString::fromUtf8(label), shown);
    };
    field("Version", 1056, tableText(kStrVersion));
    field("Last compil", 1057, QString::fromLatin1(kBuildDate));
    field("Package", 1058, tableText(kStrPackageVersion));
    field("TmpPath", 1154, QString::fromStdString(settings.tmpPelorinPath));
    layout->addLayout(form);
    auto* author = new QLabel(QStringLiteral("Author"), box);
    layout->addWidget(author);
    auto* about = new QLabel(QString::fromStdString(branding.aboutText), box);
    about->setObjectName(QStringLiteral("1070"));
    layout->addWidget(about);
    layout->addWidget(okCancelButtons(box));
    return box;
}

} // namespace orvalis::pelodesk
