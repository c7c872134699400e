/*
 * Builds the overlay look: fixed panel and edge colours, a style sheet scoped to one panel by its
 * object name, and icons recoloured through a tinting icon engine. Theme icons are found by
 * searching the theme folders for the file of exactly the asked size, and fall back to
 * QIcon::fromTheme. Results are cached per name, size and theme pair. KVOverlayIcon chains the
 * steps: the 22-pixel file, then the tint.
 */
#include "ui/main/widgets/KVOverlayStyle.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace {

// Draws the source icon, then paints the colour over its opaque parts.
class KVTintIconEngine : public QIconEngine {
public:
    KVTintIconEngine(QIcon source, QColor color) : m_Source(std::move(source)), m_Color(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // Without a paint device the pixmap is made at scale 1.0, its logical size.
        const qreal scale = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, Tinted(rect.size(), scale, mode, state));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Tinted(size, 1.0, mode, state);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return Tinted(size, scale, mode, state);
    }

    // The copy keeps source and colour, so a copied QIcon stays tinted.
    QIconEngine* clone() const override { return new KVTintIconEngine(m_Source, m_Color); }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return m_Source.actualSize(size, mode, state);
    }

private:
    QPixmap Tinted(const QSize& size, qreal scale, QIcon::Mode mode, QIcon::State state) const {
        // The source is always taken in Normal mode, so a theme's own disabled look never mixes
        // in; disabled is shown by alpha below instead. A null pixmap is returned untouched.
        QPixmap pixmap = m_Source.pixmap(size, scale, QIcon::Normal, state);
        if (pixmap.isNull())
            return pixmap;
        QPainter painter(&pixmap);
        // SourceIn keeps each pixel's alpha and replaces its colour, so transparent parts stay
        // transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QColor color = m_Color;
        // For example, opaque white (alpha 255) is drawn at alpha 102 when disabled.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.4);
        painter.fillRect(QRect(QPoint(0, 0), pixmap.size()), color);
        return pixmap;
    }

    QIcon m_Source;
    QColor m_Color;
};

QIcon ThemeIconSearch(const QString& themeName, int size) {
    const QString sizeDir = QString::number(size);
    // The current theme is searched before the fallback one; an empty theme name is skipped.
    for (const QString& theme : {QIcon::themeName(), QIcon::fallbackThemeName()}) {
        if (theme.isEmpty())
            continue;
        for (const QString& base : QIcon::themeSearchPaths()) {
            const QDir themeDir(base + QLatin1Char('/') + theme);
            if (!themeDir.exists())
                continue;
            // Both layouts themes use: <context>/<size>/ and <size>x<size>/<context>/.
            for (const QString& context : themeDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                // For size 22 a context such as apps gives apps/22/<name> and 22x22/apps/<name>,
                // each tried as .svg before .png.
                for (const QString& candidate :
                     {themeDir.filePath(context + QLatin1Char('/') + sizeDir + QLatin1Char('/') + themeName),
                      themeDir.filePath(sizeDir + QLatin1Char('x') + sizeDir + QLatin1Char('/') + context +
                                        QLatin1Char('/') + themeName)}) {
                    for (const char* suffix : {".svg", ".png"}) {
                        const QString path = candidate + QLatin1String(suffix);
                        if (QFileInfo::exists(path))
                            return QIcon(path);
                    }
                }
            }
        }
    }
    // Nothing found on disk: Qt's own lookup, which may pick a variant of another size.
    return QIcon::fromTheme(themeName);
}

} // namespace

QColor KVOverlayPanelColor() {
    // Alpha 191 of 255 is about 75 percent opaque.
    return QColor(48, 48, 48, 191);
}

QColor KVOverlayEdgeColor() {
    return QColor(255, 255, 255, 77);
}

void KVOverlayStyleApply(QWidget* panel) {
    // Every rule is scoped by #name, so the panel's object name must be set before this call.
    const QString name = panel->objectName();
    const auto rgba = [](const QColor& c) {
        return QStringLiteral("rgba(%1, %2, %3, %4)")
            .arg(c.red())
            .arg(c.green())
            .arg(c.blue())
            .arg(c.alpha());
    };
    // A plain QWidget draws a style-sheet background only with this attribute.
    panel->setAttribute(Qt::WA_StyledBackground, true);
    panel->setStyleSheet(
        QStringLiteral(
            "#%1 { background: %2; border: 1px solid %3; border-radius: 6px; }"
            "#%1 QLabel { color: white; background: transparent; }"
            "#%1 QToolButton { color: white; background: transparent; border: none; border-radius: 4px;"
            " padding: 4px; }"
            "#%1 QToolButton:hover { background: rgba(255, 255, 255, 38); }"
            "#%1 QToolButton:pressed { background: rgba(255, 255, 255, 64); }"
            "#%1 QToolButton:checked { background: rgba(255, 255, 255, 77); }"
            "#%1 QToolButton::menu-indicator { image: none; width: 0; }")
            .arg(name, rgba(KVOverlayPanelColor()), rgba(KVOverlayEdgeColor())));
}

QIcon KVIconTinted(const QIcon& icon, const QColor& color) {
    return QIcon(new KVTintIconEngine(icon, color));
}

QIcon KVThemeIconAtSize(const QString& themeName, int size) {
    // Paints ask again and again; the folders are searched once per name, size and theme.
    static QHash<QString, QIcon> found;
    // Both theme names are in the key, so a theme change searches again. Null results are cached
    // too, and entries are never removed.
    const QString key = themeName + QLatin1Char('/') + QString::number(size) + QLatin1Char('/') +
                        QIcon::themeName() + QLatin1Char('/') + QIcon::fallbackThemeName();
    if (const auto it = found.constFind(key); it != found.constEnd())
        return *it;
    QIcon icon = ThemeIconSearch(themeName, size);
    found.insert(key, icon);
    return icon;
}

QIcon KVOverlayIcon(const QString& themeName, const QColor& color) {
    return KVIconTinted(KVThemeIconAtSize(themeName, 22), color);
}

QFont KVOverlayDigitsFont(const QFont& base) {
    // The size comes from the base font's point size if set, else its pixel size, else stays the
    // system fixed font's own.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF());
    else if (base.pixelSize() > 0)
        font.setPixelSize(base.pixelSize());
    return font;
}
