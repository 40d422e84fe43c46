#pragma once
// The look of our dialog windows: a Qt style sheet carried as the resource
// :/skin/SKIN. Four operations: prepare, load, switch dialog skinning on and
// switch it off. While on, every dialog window shown gets the sheet; a
// dialog shown while it is off (a file dialog) keeps the plain platform look.
// Failures are ignored: a skin never stops the tool.

#include <QObject>
#include <QString>

class QApplication;

namespace vesk::gui {

class Skin : public QObject {
    Q_OBJECT
public:
    static Skin& instance();

    void prepare(QApplication& app);
    void loadFromResource(const QString& path = QStringLiteral(":/skin/SKIN"));
    // `windowClass` "Dialog" skins dialog windows; other classes are ignored.
    void enableAutoSkin(const QString& windowClass = QStringLiteral("Dialog"));
    void disableAutoSkin();

    bool autoSkinOn() const { return on_; }
    const QString& styleSheet() const { return sheet_; }

    // Skinning off for one file dialog, on again on every way out.
    class Suspended {
    public:
        Suspended() : wasOn_(instance().autoSkinOn()) { instance().disableAutoSkin(); }
        ~Suspended() {
            if (wasOn_) instance().enableAutoSkin();
        }
        Suspended(const Suspended&) = delete;
        Suspended& operator=(const Suspended&) = delete;

    private:
        bool wasOn_;
    };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool prepared_ = false;
    bool on_ = false;
    QString sheet_;
};

}  // namespace vesk::gui
