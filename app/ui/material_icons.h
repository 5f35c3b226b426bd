/*
 * Keeps the icon font's family name and glyph strings once, as inline constants in the icons
 * namespace that C++ code can use directly, and mirrors them into the Icons QML singleton, whose
 * constant properties each hold a copy made when the singleton is built. The glyph strings only
 * show the intended icons when the text that holds them uses the family string as its font family.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace mossgate {

// Glyphs of the Material Icons font that the bundle ships (family
// `Icons.family`), by code point.
namespace icons {
// This must match the family name stored in the bundled font file; if it does not, Qt substitutes
// another font and the glyphs do not show as icons.
inline const QString family = QStringLiteral("Material Icons");
// Each glyph is a one-character string holding the code point that the bundled font assigns to
// that icon, so the values have to follow the font and cannot be chosen freely.
inline const QString play = QStringLiteral("\ue037");
inline const QString pause = QStringLiteral("\ue034");
inline const QString skipPrevious = QStringLiteral("\ue045");
inline const QString skipNext = QStringLiteral("\ue044");
inline const QString volumeUp = QStringLiteral("\ue050");
inline const QString volumeDown = QStringLiteral("\ue04d");
inline const QString volumeOff = QStringLiteral("\ue04f");
inline const QString refresh = QStringLiteral("\ue5d5");
inline const QString people = QStringLiteral("\ue7fb");
inline const QString equalizer = QStringLiteral("\ue01d");
inline const QString verticalAlignTop = QStringLiteral("\ue25a");
inline const QString newReleases = QStringLiteral("\ue031");
inline const QString doneAll = QStringLiteral("\ue877");
inline const QString queueMusic = QStringLiteral("\ue03d");
inline const QString person = QStringLiteral("\ue7fd");
inline const QString playCircle = QStringLiteral("\ue1c4");
inline const QString search = QStringLiteral("\ue8b6");
inline const QString favorite = QStringLiteral("\ue87d");
inline const QString favoriteBorder = QStringLiteral("\ue87e");
inline const QString openInNew = QStringLiteral("\ue89e");
inline const QString edit = QStringLiteral("\ue3c9");
inline const QString trash = QStringLiteral("\ue872");
inline const QString check = QStringLiteral("\ue5ca");
inline const QString close = QStringLiteral("\ue5cd");
} // namespace icons

// The glyphs for the QML files: `Text { font.family: Icons.family; text: Icons.play }`.
class Icons : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family MEMBER m_family CONSTANT)
    Q_PROPERTY(QString play MEMBER m_play CONSTANT)
    Q_PROPERTY(QString pause MEMBER m_pause CONSTANT)
    Q_PROPERTY(QString skipPrevious MEMBER m_skipPrevious CONSTANT)
    Q_PROPERTY(QString skipNext MEMBER m_skipNext CONSTANT)
    Q_PROPERTY(QString refresh MEMBER m_refresh CONSTANT)
    Q_PROPERTY(QString people MEMBER m_people CONSTANT)
    Q_PROPERTY(QString equalizer MEMBER m_equalizer CONSTANT)
    Q_PROPERTY(QString verticalAlignTop MEMBER m_verticalAlignTop CONSTANT)
    Q_PROPERTY(QString newReleases MEMBER m_newReleases CONSTANT)
    Q_PROPERTY(QString doneAll MEMBER m_doneAll CONSTANT)
    Q_PROPERTY(QString queueMusic MEMBER m_queueMusic CONSTANT)
    Q_PROPERTY(QString person MEMBER m_person CONSTANT)
    Q_PROPERTY(QString playCircle MEMBER m_playCircle CONSTANT)
    Q_PROPERTY(QString search MEMBER m_search CONSTANT)
    Q_PROPERTY(QString favorite MEMBER m_favorite CONSTANT)
    Q_PROPERTY(QString favoriteBorder MEMBER m_favoriteBorder CONSTANT)
    Q_PROPERTY(QString openInNew MEMBER m_openInNew CONSTANT)
    Q_PROPERTY(QString edit MEMBER m_edit CONSTANT)
    Q_PROPERTY(QString trash MEMBER m_trash CONSTANT)
    Q_PROPERTY(QString check MEMBER m_check CONSTANT)
    Q_PROPERTY(QString close MEMBER m_close CONSTANT)

public:
    using QObject::QObject;

private:
    // With MEMBER and CONSTANT, QML reads these copies without getters or change signals. A glyph
    // added to the namespace reaches QML only once it also has both a Q_PROPERTY line and a member
    // here; the members need not follow the order of the properties.
    QString m_family = icons::family;
    QString m_play = icons::play;
    QString m_pause = icons::pause;
    QString m_skipPrevious = icons::skipPrevious;
    QString m_skipNext = icons::skipNext;
    QString m_refresh = icons::refresh;
    QString m_people = icons::people;
    QString m_equalizer = icons::equalizer;
    QString m_verticalAlignTop = icons::verticalAlignTop;
    QString m_newReleases = icons::newReleases;
    QString m_doneAll = icons::doneAll;
    QString m_queueMusic = icons::queueMusic;
    QString m_person = icons::person;
    QString m_playCircle = icons::playCircle;
    QString m_search = icons::search;
    QString m_favorite = icons::favorite;
    QString m_favoriteBorder = icons::favoriteBorder;
    QString m_edit = icons::edit;
    QString m_trash = icons::trash;
    QString m_check = icons::check;
    QString m_close = icons::close;
    QString m_openInNew = icons::openInNew;
};

} // namespace mossgate
