#pragma once

#include "utils/date_time.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QDateTimeEdit;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace vonnel {

class Session;
class TagSelectionWidget;

// The rows both subscriber dialogs share (e-mail, name, tags, consent, opt-in date) and their validation.
class SubscriberForm {
public:
    SubscriberForm(Session& session, QWidget* owner, QFormLayout* form);

    // Adds the form rows, the "* Required fields" note and Save/Cancel buttons (returned) to a dialog's layout.
    static std::unique_ptr<SubscriberForm> add_to(Session& session, QWidget* owner, QVBoxLayout* layout,
                                                  QDialogButtonBox*& buttons);

    // Shows the first failing e-mail test and the name test; hides nothing. duplicate answers for the
    // trimmed lower-case address.
    bool validate(const std::function<bool(const QString&)>& duplicate, const QString& duplicateMessage);

    QString email() const; // trimmed, lower case
    QString name() const;  // trimmed
    bool consent_given() const;
    DateTime opt_in() const; // the editor's value, naive UTC
    OptDateTime consent_date() const { return consent_given() ? OptDateTime(opt_in()) : std::nullopt; }
    QString tags_text() const;
    QStringList selected_tags() const;

    void set_opt_in(const DateTime& dt);

    // What the dialog's save signal came back with: a refusal shows failure and returns false (the dialog
    // stays open with what was typed); a success shows success; no answer shows nothing.
    static bool report_outcome(QWidget* owner, std::optional<bool> saved, const QString& failure,
                               const QString& success);

    QLineEdit* emailEdit;
    QLabel* emailError;
    QLineEdit* nameEdit;
    QLabel* nameError;
    TagSelectionWidget* tagWidget;
    QCheckBox* consentBox;
    QDateTimeEdit* optInEdit;
    QLabel* optInZone; // the zone the date is shown in
};

} // namespace vonnel
