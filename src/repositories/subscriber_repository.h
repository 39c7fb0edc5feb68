#pragma once

#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "repositories/subscriber_page.h"
#include "repositories/subscriber_search.h"

#include <QHash>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace vonnel {

// Subscribers: look-up by address, the valid-consent queries, searches and tag queries.
// Valid consent: consent_given is true and consent_date is set.
class SubscriberRepository : public BaseRepository<Subscriber> {
public:
    explicit SubscriberRepository(Session& session);
    ~SubscriberRepository();

    // Every look-up by address ignores surrounding white space and letter case, on the stored side too: an
    // address stored with capitals (by an earlier version or another program) is found by any spelling. The
    // record stores new addresses lower-cased, so the address index finds nearly all; only a miss reads the
    // addresses stored with capitals. Of several spellings of one address the lower-cased one, else the oldest.
    std::optional<Subscriber> find_by_email(const QString& email) const;
    bool email_exists(const QString& email) const;
    // Every stored spelling of the address, oldest first (one, except in a file written by another program).
    std::vector<Subscriber> find_all_by_email(const QString& email) const;

    // Many look-ups in a row (an import): the addresses stored with capitals are read once, the rest are found
    // through the address index. Rows added later are found when they are stored lower-cased, as the record
    // stores them.
    class AddressLookup {
    public:
        explicit AddressLookup(Session& session);
        bool contains(const QString& email) const;
        // The id of the subscriber with that address (of several spellings, as find_by_email chooses).
        std::optional<qint64> id_of(const QString& email) const;
        // id_of of many addresses, the exact ones in a few statements: each address given that has a subscriber,
        // as given, to its id.
        QHash<QString, qint64> ids_of(const QStringList& emails) const;
        // The stored-with-capitals part alone, which the unique address index lets a lower-cased insert pass.
        bool stored_with_capitals(const QString& email) const;
        // find_all_by_email through the address index: only an address stored with capitals is searched for in
        // every spelling, which reads the whole table.
        std::vector<Subscriber> holders(const QString& email) const;

    private:
        Session& m_session;
        QHash<QString, qint64> m_capitalised; // lower-cased address to the oldest id that spells it with capitals
    };
    std::vector<Subscriber> get_consented_subscribers(std::optional<qint64> limit = std::nullopt,
                                                      qint64 offset = 0) const;
    qint64 count_consented() const;
    std::vector<Subscriber> get_unconsented_subscribers(std::optional<qint64> limit = std::nullopt,
                                                        qint64 offset = 0) const;
    // LIKE with the pattern exactly as given: the caller supplies the wildcards, and "%" and "_" in it act as
    // wildcards; only ASCII letters match regardless of case.
    std::vector<Subscriber> search_by_email(const QString& email_pattern,
                                            std::optional<qint64> limit = std::nullopt) const;
    std::vector<Subscriber> search_by_name(const QString& name_pattern,
                                           std::optional<qint64> limit = std::nullopt) const;
    // Throws InvalidArgument "Email already exists: {email}" or the record's address errors.
    Subscriber create_with_consent(const QString& email, std::optional<QString> name = std::nullopt);
    bool revoke_consent_by_email(const QString& email);
    // Every distinct spelling, sorted without regard to case.
    QStringList get_all_tags() const;
    // Limit and offset act on the rows that pass the SQL pre-filter, before the exact tag test.
    std::vector<Subscriber> get_by_tag(const QString& tag, std::optional<qint64> limit = std::nullopt,
                                       qint64 offset = 0) const;
    qint64 count_by_tag(const QString& tag) const;

    // The subscriber page's search done in SQL: the subscribers whose address or name matches
    // search_text as the characters it is ("%" and "_" included), the address matches first, then those
    // that match by name only, each group in id order, exactly as merging search_by_email and search_by_name lists
    // them; one page of that list and its total. One pass over the table finds the matches of a text; they are
    // kept while the table stays as it was, so the next page, or the count, reads the page's rows alone.
    SubscriberPage search_page_with_total(const QString& search_text, std::optional<qint64> limit = std::nullopt,
                                          qint64 offset = 0) const;
    // The rows of search_page_with_total alone.
    std::vector<Subscriber> search_page(const QString& search_text, std::optional<qint64> limit = std::nullopt,
                                        qint64 offset = 0) const;
    // The number of distinct subscribers search_page pages through.
    qint64 count_search(const QString& search_text) const;
    // Has the search's copy of the table read now, off this thread, for the first search to find it ready.
    void read_search_ahead() const;

private:
    std::shared_ptr<const SearchMatches> searchMatches(const QString& search_text) const;

    mutable std::shared_ptr<SubscriberSearch> m_search; // made at the first search
};

} // namespace vonnel
