/*
 * Declares the wizard page for the sender's details: four line edits, a preview label and a status
 * label. The page keeps plain pointers to these widgets, and the inline accessors hand out those
 * same pointers, so a caller reads and edits the live widget and not a copy of its text.
 */
#pragma once

#include "ui/wizards/base_wizard_step.h"

class QLabel;
class QLineEdit;

namespace vonnel {

// The organisation name, sender name, sender address and reply-to address.
class SenderStep : public BaseWizardStep {
    Q_OBJECT
public:
    explicit SenderStep(QWidget* parent = nullptr);

    QString title() const override { return QStringLiteral("Sender Info"); }
    QString description() const override { return QStringLiteral("Set up your sender information"); }
    bool validate() override;
    bool save() override;
    OrderedJson get_data() const override;
    void set_data(const OrderedJson& data) override;

    // The problems of the entries, in order, empty when they are valid.
    QStringList errors() const;

    QLineEdit* org_field() const { return m_org; }
    QLineEdit* name_field() const { return m_name; }
    QLineEdit* email_field() const { return m_email; }
    QLineEdit* reply_to_field() const { return m_replyTo; }
    QLabel* preview_label() const { return m_preview; }
    QLabel* status_label() const { return m_status; }

protected:
    void _setup_ui() override;

private:
    void updatePreview();
    void onChanged();

    // Null until it is assigned, as are the five pointers below, so an accessor called before that
    // returns null.
    QLineEdit* m_org = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_replyTo = nullptr;
    QLabel* m_preview = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace vonnel
