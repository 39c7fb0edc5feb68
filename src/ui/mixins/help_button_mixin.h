#pragma once

#include <QEvent>
#include <QString>
#include <QWidget>

namespace vonnel {

// The part of the help mixin that does not depend on the dialog's class: the main window's F1 asks an
// active dialog for its context through this interface.
class HelpContextCarrier {
public:
    virtual ~HelpContextCarrier() = default;
    virtual QString _get_help_context_id() const = 0;

    // User-guide anchor for a context id; empty for any id not in the map.
    static QString _context_to_section(const QString& context_id);
    // The anchor of the guide's section for a window: its help context's, empty for a window without one. The one
    // road from a dialog to its section, for F1 and the title-bar button alike.
    static QString section_for(const QWidget* window);

protected:
    void openContextHelpFor(QWidget* dialog);
    static QWidget* findMainWindowFrom(QWidget* dialog);
};

// Ties a dialog to a section of the user guide. Use: class D : public HelpButtonMixin<D, Base>, with D's own
// HELP_CONTEXT_ID; the mixin's empty one applies where D declares none.
template <class Derived, class Base> class HelpButtonMixin : public Base, public HelpContextCarrier {
public:
    static constexpr const char* HELP_CONTEXT_ID = "";

    using Base::Base;

    QString _get_help_context_id() const override { return QString::fromUtf8(Derived::HELP_CONTEXT_ID); }

    // Adds the title-bar "?" button; must come after every other change of window flags.
    void _init_help_button() { this->setWindowFlags(this->windowFlags() | Qt::WindowContextHelpButtonHint); }
    void _open_context_help() { openContextHelpFor(this); }
    QWidget* _find_main_window() const { return findMainWindowFrom(const_cast<HelpButtonMixin*>(this)); }

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::EnterWhatsThisMode) {
            _open_context_help();
            return true;
        }
        return Base::event(event);
    }
};

} // namespace vonnel
