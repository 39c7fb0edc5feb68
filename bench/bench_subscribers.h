/*
 * Fills the subscribers table of the SQLite file at a path with generated rows, through one
 * prepared INSERT run inside a single transaction. Apart from the date, which is yesterday's, a
 * row's contents follow from its number and a generator with a fixed seed, so one build repeats
 * its data. The table must already exist in the file.
 */
#pragma once

// Subscribers as a real list holds them: random address order, half of them named, some tagged, 70 % consenting.

#include "utils/date_time.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <random>
#include <sqlite3.h>
#include <vector>

namespace vonnel::bench {

inline void populateSubscribers(const QString& path, int count) {
    static const char* const first[] = {"Anna", "Ben",   "Clara", "David", "Eva",  "Farid", "Grace", "Hugo",
                                        "Ines", "Jonas", "Kemal", "Lea",   "Mila", "Noah",  "Olga",  "Pia"};
    static const char* const domains[] = {"example.org", "mail.example.com", "post.test", "verein.example"};
    const QByteArray now = DateTime::now().addDays(-1).toDbString().toUtf8();
    std::mt19937 rng(11);
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i)
        order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "PRAGMA cache_size=-262144; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO subscribers (email, name, tags, consent_given, consent_date, created_at, "
                       "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                       -1, &st, nullptr);
    for (int i : order) {
        const QByteArray email =
            QByteArray(first[i % 16]).toLower() + "." + QByteArray::number(i) + "@" + domains[rng() % 4];
        // Even i alone get a name, and i / 2 lets them reach all 16 entries, where i % 16 would
        // reach eight. For i = 2 the address starts with clara.2 and the name is Ben Person2.
        const QByteArray name = QByteArray(first[(i / 2) % 16]) + " Person" + QByteArray::number(i);
        const bool consent = rng() % 10 < 7;
        sqlite3_bind_text(st, 1, email.constData(), int(email.size()), SQLITE_TRANSIENT);
        // sqlite3_reset keeps the old bindings, so a row without a name has to bind NULL or it
        // would repeat the previous row's name. The same holds for tags and consent_date below.
        if (i % 2 == 0)
            sqlite3_bind_text(st, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(st, 2);
        if (rng() % 5 == 0)
            sqlite3_bind_text(st, 3, "donor,volunteer", -1, SQLITE_STATIC);
        else
            sqlite3_bind_null(st, 3);
        sqlite3_bind_int(st, 4, consent);
        if (consent)
            sqlite3_bind_text(st, 5, now.constData(), int(now.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(st, 5);
        sqlite3_bind_text(st, 6, now.constData(), int(now.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 7, now.constData(), int(now.size()), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

} // namespace vonnel::bench
