/*
 * Helpers for the settings page cases: clearStores resets the lasting state around a case, and the
 * lookups fetch widgets and cards by name, ending the program with qFatal on an unknown one so
 * that callers need no null check.
 */
#pragma once

#include "services/credential_store.h"
#include "services/settings_manager.h"
#include "ui/components/card_selection_group.h"
#include "ui/components/provider_card.h"
#include "ui/settings/settings_view.h"

#include <QSettings>
#include <QString>
#include <QWidget>

namespace vonnel::test {

// Empties the settings store and the three secret slots, so each case starts as a first run.
inline void clearStores() {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("NonProfitVonnel"),
                    QStringLiteral("NonProfitVonnel"));
    store.clear();
    store.sync();
    // Lets the shared manager take up the store just emptied through a separate QSettings object.
    get_settings_manager()->sync();
    for (CredentialType t :
         {CredentialType::SENDGRID_API_KEY, CredentialType::SMTP_PASSWORD, CredentialType::IMAP_PASSWORD})
        get_credential_store()->delete_(t);
}

// Looks only at whether a session bus address is set, not at whether a secret service answers
// there.
inline bool secretServiceExpected() {
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

template <class T> T* find(QWidget& parent, const char* name) {
    T* w = parent.findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qFatal("no widget named %s", name);
    return w;
}

inline CardSelectionGroup* cards(QWidget& page, const char* group) {
    return find<CardSelectionGroup>(page, group);
}

inline ProviderCard* card(QWidget& page, const char* group, const char* id) {
    ProviderCard* c = cards(page, group)->get_card(QString::fromLatin1(id));
    if (!c)
        qFatal("no card %s in %s", id, group);
    return c;
}

// Gives an empty string when no card is selected.
inline QString selected(QWidget& page, const char* group) {
    return cards(page, group)->get_selected().value_or(QString());
}

} // namespace vonnel::test
