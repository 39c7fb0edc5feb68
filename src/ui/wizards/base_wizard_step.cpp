/*
 * Holds the state and small building blocks that wizard pages share. Validity and busy state are
 * stored first and announced after, and only on a real change, while the label and separator
 * helpers make parts that the step must still add to its layout. The two record readers at the end
 * treat a missing member and one of the wrong type alike.
 */
#include "ui/wizards/base_wizard_step.h"

#include "ui/components/theme_colours.h"
#include "utils/logging.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.wizards.base_wizard_step");
    return l;
}
} // namespace

BaseWizardStep::BaseWizardStep(QWidget* parent) : QWidget(parent) {}

// The early return keeps repeated checks, as from _validate_and_update(), from sending the same
// signal again. The member is set before the signal so that a slot asking is_valid() gets the new
// value.
void BaseWizardStep::set_valid(bool valid) {
    if (valid == m_valid)
        return;
    m_valid = valid;
    emit validation_changed(valid);
    logger()->debug("Step '{}' validation changed to: {}", title(), valid);
}

void BaseWizardStep::set_busy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busy_changed(busy);
}

void BaseWizardStep::on_enter() {
    logger()->debug("Entering step: {}", title());
}

void BaseWizardStep::on_leave() {
    logger()->debug("Leaving step: {}", title());
}

OrderedJson BaseWizardStep::get_data() const {
    return OrderedJson::object();
}

void BaseWizardStep::set_data(const OrderedJson&) {}

// Passing this installs the column as the page's layout. Call it once: a widget takes only one
// layout, and main_layout() would then return one that is not installed.
void BaseWizardStep::_setup_ui() {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(20, 20, 20, 20);
    m_layout->setSpacing(15);
}

QLabel* BaseWizardStep::_create_title_label(const QString& text) {
    auto* label = new QLabel(text, this);
    set_themed_style_sheet(label, QStringLiteral("font-size: 1.4em; font-weight: bold;"));
    return label;
}

QLabel* BaseWizardStep::_create_description_label(const QString& text) {
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    set_themed_style_sheet(label, QStringLiteral("color: #666; font-size: 0.9em;"));
    return label;
}

QFrame* BaseWizardStep::_create_separator() {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QString record_text(const OrderedJson& record, const QString& name) {
    const OrderedJson* v = record.find(name);
    return v && v->isString() ? v->toString() : QString();
}

// No conversion takes place: a member holding the text "true" is not a boolean and gives the
// fallback.
bool record_flag(const OrderedJson& record, const QString& name, bool fallback) {
    const OrderedJson* v = record.find(name);
    return v && v->isBool() ? v->toBool() : fallback;
}

} // namespace vonnel
