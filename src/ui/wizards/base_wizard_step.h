#pragma once

#include "utils/ordered_json.h"

#include <QString>
#include <QWidget>

class QFrame;
class QLabel;
class QVBoxLayout;

namespace vonnel {

// One page of the getting-started wizard. It keeps its validity and optional flag and announces every change
// of validity; the wizard reaches its pages only through this interface. A step builds its page from its own
// constructor (calling _setup_ui), after the base state exists.
class BaseWizardStep : public QWidget {
    Q_OBJECT
public:
    explicit BaseWizardStep(QWidget* parent = nullptr);

    virtual QString title() const = 0;
    virtual QString description() const = 0;
    bool is_optional() const { return m_optional; }
    bool is_valid() const { return m_valid; }
    void set_valid(bool valid);
    // Still working on an entry (reading a chosen file): the wizard does not go on from the step until it is done.
    bool is_busy() const { return m_busy; }

    virtual bool validate() = 0;
    // The work done when the step is left forward; false keeps the wizard on the step.
    virtual bool save() = 0;
    virtual void on_enter();
    virtual void on_leave();
    // The step's entries as they go into the progress file; never a secret.
    virtual OrderedJson get_data() const;
    virtual void set_data(const OrderedJson& data);

signals:
    void validation_changed(bool valid);
    void busy_changed(bool busy);

protected:
    // Creates the main column; every step's own _setup_ui calls this first.
    virtual void _setup_ui();
    QLabel* _create_title_label(const QString& text);
    QLabel* _create_description_label(const QString& text);
    QFrame* _create_separator();
    void _validate_and_update() { set_valid(validate()); }
    void set_busy(bool busy);
    void set_optional(bool optional) { m_optional = optional; }
    QVBoxLayout* main_layout() const { return m_layout; }

private:
    bool m_valid = false;
    bool m_busy = false;
    bool m_optional = false;
    QVBoxLayout* m_layout = nullptr;
};

// Text of a member of a step record; empty when missing or not text.
QString record_text(const OrderedJson& record, const QString& name);
// A boolean member, or fallback when missing or not a boolean.
bool record_flag(const OrderedJson& record, const QString& name, bool fallback);

} // namespace vonnel
