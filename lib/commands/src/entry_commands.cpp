#include "tuq/commands/entry_commands.hpp"

#include <map>
#include <span>

#include "json_text.hpp"
#include "opening_queue.hpp"
#include "save_merge.hpp"
#include "stored_entry.hpp"
#include "summary_cache.hpp"
#include "tuq/base/text.hpp"
#include "tuq/commands/entry_view.hpp"
#include "tuq/commands/kind_commands.hpp"
#include "tuq/crypto/random.hpp"
#include "tuq/entry/record.hpp"
#include "tuq/store/clock.hpp"

namespace tuq::commands {
namespace {

using client::CommandError;
using client::CommandResult;
using crypto::VaultKey;
using entry::EntryKind;
using entry::EntryPayload;

// What the list row takes from a payload of the record, opened with the key.
detail::PayloadGlance glance_at(const VaultKey& key, std::string_view uuid,
                                std::string_view stored_kind, std::span<const std::uint8_t> blob,
                                std::int64_t now_ms) {
  detail::PayloadGlance glance;
  glance.kind = stored_kind;
  auto opened = entry::record::open_payload(key, blob, uuid, EntryKind::parse(stored_kind));
  if (!opened.ok()) return glance;
  const EntryPayload& payload = *opened;
  glance.opened = true;
  glance.title = WipingString(payload.title);
  if (auto subtitle = entry_subtitle(payload)) glance.subtitle.emplace(std::move(*subtitle));
  if (auto website = entry_website(payload)) glance.website.emplace(std::move(*website));
  glance.favorite = payload.favorite;
  glance.created_at = payload.created_at;
  glance.status = entry_status(payload, now_ms);
  glance.timed_badge =
      payload.kind == EntryKind::Game && glance.status && glance.status->kind != "permanent_ban";
  glance.ban_until = temporary_ban_until(payload);
  return glance;
}

// ...from the record's own payload.
detail::PayloadGlance glance_at(const VaultKey& key, const store::RecordView& row,
                                std::int64_t now_ms) {
  detail::PayloadGlance glance = glance_at(key, row.record_uuid, row.kind, row.payload(), now_ms);
  glance.local_hash = row.local_hash;
  return glance;
}

// What one list row shows, read from its record and the glance at its
// payload without copying the texts: both outlive the row's use (the
// record's texts are the store's, valid for the visit).
struct SummaryView {
  std::string_view uuid;
  std::string_view kind;
  std::string_view kind_label;
  std::string_view saved_title;
  // A deleted entry's payload holds no title any more, and one that does not
  // open shows none: the search text still starts with it.
  WipingString title_from_search;
  std::optional<std::string_view> subtitle;
  std::optional<std::string_view> website;
  bool favorite = false;
  std::optional<EntryStatusDto> status;
  std::string_view sync_state;
  bool deleted = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  // What a keyword is matched in.
  std::string_view search_text;
  // When the badge turns, if it is a game's that reads the clock.
  std::optional<std::int64_t> ban_end;

  SummaryView(const store::RecordView& row, const detail::PayloadGlance& glance,
              std::int64_t now_ms) {
    uuid = row.record_uuid;
    search_text = row.search_text;
    kind = row.kind;
    kind_label = kind_label_of(row.kind);
    sync_state = store::sync_state_text(row.sync_state);
    deleted = row.deleted;
    created_at = row.updated_at;
    updated_at = row.updated_at;
    if (glance.opened) {
      saved_title = glance.title.str();
      if (glance.subtitle) subtitle = glance.subtitle->str();
      if (glance.website) website = glance.website->str();
      favorite = glance.favorite;
      status = glance.timed_badge ? timed_ban_badge(glance.ban_until, now_ms) : glance.status;
      if (glance.timed_badge) ban_end = glance.ban_until;
      if (glance.created_at > 0) created_at = glance.created_at;
    }
    if (saved_title.empty()) title_from_search = WipingString(first_line_of(row.search_text));
  }
  SummaryView(const SummaryView&) = delete;
  SummaryView& operator=(const SummaryView&) = delete;

  std::string_view title() const {
    return saved_title.empty() ? std::string_view(title_from_search.str()) : saved_title;
  }

 private:
  static std::string_view kind_label_of(std::string_view kind) {
    return commands::kind_label(EntryKind::parse(kind));
  }
};

std::optional<std::string> copied(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

EntrySummary summarize(const SummaryView& v) {
  EntrySummary s;
  s.uuid = v.uuid;
  s.kind = v.kind;
  s.kind_label = v.kind_label;
  s.title = v.title();
  s.subtitle = copied(v.subtitle);
  s.website = copied(v.website);
  s.favorite = v.favorite;
  s.status = v.status;
  s.sync_state = v.sync_state;
  s.deleted = v.deleted;
  s.created_at = v.created_at;
  s.updated_at = v.updated_at;
  return s;
}

void write_text_or_null(detail::JsonText& out, std::optional<std::string_view> text) {
  if (text) {
    out.string(*text);
  } else {
    out.null();
  }
}

// The row as EntrySummary::to_json() writes it: the same keys in the same
// order.
void write_summary(detail::JsonText& out, const SummaryView& v) {
  out.raw(R"({"uuid":)");
  out.string(v.uuid);
  out.raw(R"(,"kind":)");
  out.string(v.kind);
  out.raw(R"(,"kind_label":)");
  out.string(v.kind_label);
  out.raw(R"(,"title":)");
  out.string(v.title());
  out.raw(R"(,"subtitle":)");
  write_text_or_null(out, v.subtitle);
  out.raw(R"(,"website":)");
  write_text_or_null(out, v.website);
  out.raw(R"(,"favorite":)");
  out.boolean(v.favorite);
  out.raw(R"(,"status":)");
  if (v.status) {
    out.raw(R"({"kind":)");
    out.string(v.status->kind);
    out.raw(R"(,"label":)");
    out.string(v.status->label);
    out.raw(R"(,"until":)");
    if (v.status->until) {
      out.integer(*v.status->until);
    } else {
      out.null();
    }
    out.raw("}");
  } else {
    out.null();
  }
  out.raw(R"(,"sync_state":)");
  out.string(v.sync_state);
  out.raw(R"(,"deleted":)");
  out.boolean(v.deleted);
  out.raw(R"(,"created_at":)");
  out.integer(v.created_at);
  out.raw(R"(,"updated_at":)");
  out.integer(v.updated_at);
  out.raw("}");
}

// The live local copies filed in conflicts, by uuid. While an entry is in
// conflict its synced row is older than what this device last saved, so its
// list row shows the filed copy, as get_entry opens it. Conflicts are few.
using FiledCopies = std::map<std::string, store::ConflictRecord, std::less<>>;

CommandResult<FiledCopies> filed_local_copies(store::Store& store) {
  auto conflicts = store.list_conflicts();
  if (!conflicts.ok()) return fail(CommandError(conflicts.error()));
  FiledCopies filed;
  for (store::ConflictRecord& c : *conflicts) {
    if (c.local_deleted || c.local_payload.empty()) continue;
    std::string uuid = c.record_uuid;
    filed.emplace(std::move(uuid), std::move(c));
  }
  return filed;
}

// The filed copy the row stands for, or null.
const store::ConflictRecord* filed_copy_of(const FiledCopies& filed, const store::RecordView& row) {
  if (row.sync_state != store::SyncState::Conflict) return nullptr;
  const auto it = filed.find(row.record_uuid);
  return it == filed.end() ? nullptr : &it->second;
}

// Not kept in the summary cache, which is keyed by the row's own payload.
detail::PayloadGlance glance_at_filed(const VaultKey& key, const store::ConflictRecord& c,
                                      std::int64_t now_ms) {
  return glance_at(key, c.record_uuid, c.local_kind, c.local_payload, now_ms);
}

// Copies what a listing reads of the row, its payload only when asked for,
// into room an earlier row left.
void hold(store::LocalRecord& to, const store::RecordView& row, bool with_payload) {
  to.record_uuid.assign(row.record_uuid);
  to.kind.assign(row.kind);
  to.version = row.version;
  to.updated_at = row.updated_at;
  to.deleted = row.deleted;
  to.sync_state = row.sync_state;
  to.search_text.assign(row.search_text);
  to.local_hash.assign(row.local_hash);
  to.payload_blob.clear();
  if (with_payload) {
    const std::span<const std::uint8_t> sealed = row.payload();
    to.payload_blob.assign(sealed.begin(), sealed.end());
  }
}

detail::PayloadGlance open_held(const VaultKey& key, const detail::HeldRow& held,
                                std::int64_t now_ms) {
  if (held.filed != nullptr) return glance_at_filed(key, *held.filed, now_ms);
  return glance_at(key, store::detail::record_view(held.record), now_ms);
}

// Writes the opened row's text, as the answer will hold it, on the thread
// that opened it: at tens of thousands of rows the writing is a good part of
// a first listing, and the command thread has the reading and the rest.
void write_held(detail::HeldRow& held, std::int64_t now_ms) {
  detail::JsonText out(std::move(held.written));
  write_summary(out, SummaryView(store::detail::record_view(held.record), held.opened, now_ms));
  held.written = out.take();
}

// Payloads a listing opens alone before it takes helpers: a listing after a
// few changes opens those few without starting a thread.
constexpr std::size_t kOpenedAlone = 64;
// Rows held at most while their payloads are opened: about a kilobyte each.
constexpr std::size_t kHeldRows = 512;

// Lists the rows as list_entries describes, handing each to `on_row` with
// the glance at its payload, in listing order, under the session and store
// locks the caller holds. Once it has opened many payloads it holds the rows
// from then on in an opening queue, whose `helpers` threads open the
// payloads as the rows are read, and hands them on in order as they are
// opened; the summary cache is given every glance in the order it would be
// without them.
// About how many rows a listing without filters has: as many as the last
// one kept glances of, or, for the first listing of a session, the vault's
// live entries (a count the store keeps), so that the first listing's answer
// and the summaries are sized once instead of grown through copies.
std::size_t expected_rows(detail::SummaryCache& cache, store::Store& store) {
  if (cache.size() > 0) return cache.size();
  auto live = store.live_count();
  return live.ok() && *live > 0 ? static_cast<std::size_t>(*live) : 0;
}

// With `write`, the rows the helpers open are handed on with their text
// written (on_row's second argument; empty for the others). With
// `prefetched`, the rows of a listing without filters read ahead under the
// store's present stamp, those rows are listed instead of reading the store,
// and each row the opening queue holds is moved out of them, not copied.
template <class OnRow>
CommandResult<void> each_listed(client::Session& session, store::Store& store, std::int64_t now_ms,
                                std::size_t helpers, std::optional<std::string_view> keyword,
                                std::optional<std::string_view> kind, bool include_deleted,
                                OnRow&& on_row, detail::OpeningQueue::Write write = nullptr,
                                detail::PrefetchedRows* prefetched = nullptr) {
  detail::SummaryCache& cache = detail::SummaryCache::of(session);
  // A filtered listing may have few rows.
  const std::size_t expected = keyword || kind ? 0 : expected_rows(cache, store);
  on_row.start(expected);
  // A listing that starts with no glance kept finds none on its way: each
  // uuid is listed once, so it need not look each row up.
  const bool none_kept = cache.size() == 0;
  cache.reserve(expected);
  std::size_t position = 0;
  auto filed = filed_local_copies(store);
  if (!filed.ok()) return fail(filed.error());
  const VaultKey& key = session.vault_key();
  std::size_t opened_alone = 0;
  std::optional<detail::OpeningQueue> queue;
  // The prefetched row being visited, which the queue may take as it is.
  store::LocalRecord* movable = nullptr;
  auto hand_on_front = [&] {
    detail::HeldRow& held = queue->front();
    const store::RecordView row = store::detail::record_view(held.record);
    const std::string_view written = held.written.str();
    if (held.kept != nullptr) {
      on_row(SummaryView(row, *held.kept, now_ms), written);
    } else if (held.filed != nullptr || row.local_hash.empty()) {
      on_row(SummaryView(row, held.opened, now_ms), written);
    } else {
      on_row(SummaryView(row, cache.keep(row, held.position, std::move(held.opened)), now_ms),
             written);
    }
    queue->pop();
  };
  // Only the payloads that changed since they were last opened are read.
  auto visit = [&](const store::RecordView& row) {
    const std::size_t at = position++;
    const store::ConflictRecord* c = filed_copy_of(*filed, row);
    const detail::PayloadGlance* kept = c != nullptr || none_kept ? nullptr : cache.find(row, at);
    if (!queue) {
      if (kept != nullptr) {
        on_row(SummaryView(row, *kept, now_ms));
        return;
      }
      if (helpers == 0 || ++opened_alone <= kOpenedAlone) {
        if (c != nullptr) {
          on_row(SummaryView(row, glance_at_filed(key, *c, now_ms), now_ms));
          return;
        }
        detail::PayloadGlance fresh = glance_at(key, row, now_ms);
        if (row.local_hash.empty()) {
          on_row(SummaryView(row, fresh, now_ms));
        } else {
          on_row(SummaryView(row, cache.keep(row, at, std::move(fresh)), now_ms));
        }
        return;
      }
      queue.emplace(key, now_ms, &open_held, kHeldRows, helpers, write);
    }
    // A row whose glance is kept needs holding only behind rows held.
    if (kept != nullptr && queue->empty()) {
      on_row(SummaryView(row, *kept, now_ms));
      return;
    }
    if (queue->full()) hand_on_front();
    detail::HeldRow& held = queue->back();
    const bool with_payload = kept == nullptr && c == nullptr;
    if (movable != nullptr) {
      // `row` views the record moved here: it is not read after this. The
      // search texts, left or let go, are wiped.
      wipe(held.record.search_text);
      held.record = std::move(*movable);
      wipe(movable->search_text);
      if (!with_payload) held.record.payload_blob.clear();
    } else {
      hold(held.record, row, with_payload);
    }
    held.position = at;
    held.kept = kept;
    held.filed = c;
    queue->push();
    while (!queue->empty() && queue->front_ready())
      hand_on_front();
  };
  if (prefetched != nullptr) {
    for (store::LocalRecord& row : prefetched->rows) {
      movable = &row;
      visit(store::detail::record_view(row));
    }
    movable = nullptr;
  } else {
    auto listed = store.visit_records(keyword, kind, include_deleted, std::cref(visit));
    if (!listed.ok()) return fail(CommandError(listed.error()));
  }
  while (queue && !queue->empty())
    hand_on_front();
  return {};
}

// Values that either kind types as secret stay secret when an entry changes
// kind, so a change of kind never moves a secret into plain text.
void keep_secrets_across_kinds(EntryPayload& payload, EntryKind before) {
  for (auto& [key, value] : payload.fields) {
    if (!value.is_text()) continue;
    const entry::FieldDef* old_def = before.field_def(key);
    const entry::FieldDef* new_def = payload.kind.field_def(key);
    const bool secret = (old_def && old_def->ty == entry::FieldType::Secret) ||
                        (new_def && new_def->ty == entry::FieldType::Secret);
    if (secret) value = entry::FieldValue::secret(std::move(value.str()));
  }
}

void apply_edit(EntryPayload& payload, const EntryEdit& edit, bool existing, std::int64_t now_ms) {
  payload.title = std::string(edit.title);
  if (edit.category && !text::is_blank(*edit.category)) {
    payload.category = std::string(*edit.category);
  } else {
    payload.category.reset();
  }
  payload.tags = edit.tags ? *edit.tags : std::vector<std::string>{};
  payload.notes = edit.notes ? std::string(*edit.notes) : std::string();
  if (edit.fields) {
    for (const auto& [key, value] : *edit.fields) {
      if (existing) {
        payload.set_field_with_history(payload.kind, key, value.str(), now_ms);
      } else {
        payload.set_field(payload.kind, key, value.str());
      }
    }
  }
  if (payload.created_at < 1) payload.created_at = now_ms;
  payload.updated_at = now_ms;
}

// When the pending copy was saved. The conflicts table keeps no time of the
// filed change; its payload has it.
std::int64_t saved_at(const detail::StoredEntry& stored, const EntryPayload& payload) {
  return stored.filed && payload.updated_at > 0 ? payload.updated_at : stored.updated_at;
}

}  // namespace

CommandResult<std::vector<EntrySummary>> list_entries(const Context& ctx,
                                                      std::optional<std::string_view> keyword,
                                                      std::optional<std::string_view> kind,
                                                      std::optional<bool> include_deleted) {
  struct Collect {
    std::vector<EntrySummary>& out;
    void start(std::size_t rows) { out.reserve(rows); }
    void operator()(const SummaryView& row, std::string_view = {}) {
      out.push_back(summarize(row));
    }
  };
  return ctx.state.with_unlocked_session(
      [&](client::Session& session,
          store::Store& store) -> CommandResult<std::vector<EntrySummary>> {
        std::vector<EntrySummary> out;
        TUQ_TRY_VOID(each_listed(session, store, ctx.listing_now(),
                                 detail::listing_helpers(ctx.listing_threads), keyword, kind,
                                 include_deleted.value_or(false), Collect{out}));
        return out;
      });
}

CommandResult<WipingString> list_entries_json(const Context& ctx,
                                              std::optional<std::string_view> keyword,
                                              std::optional<std::string_view> kind,
                                              std::optional<bool> include_deleted) {
  struct Write {
    detail::JsonText& out;
    detail::KeptListing* keeping = nullptr;
    bool first = true;
    // About 300 bytes of keys and values a row; the writer wipes and grows
    // if that is short.
    void start(std::size_t rows) { out.reserve(rows * 320 + 2); }
    void operator()(const SummaryView& row, std::string_view written = {}) {
      out.raw(first ? "[" : ",");
      first = false;
      const std::size_t begin = out.size();
      if (written.empty()) {
        write_summary(out, row);
      } else {
        out.raw(written);
      }
      if (keeping == nullptr) return;
      keeping->add_row(begin, out.size(), row.search_text);
      if (row.ban_end) keeping->note_ban_end(*row.ban_end);
    }
  };
  return ctx.state.with_unlocked_session([&](client::Session& session,
                                             store::Store& store) -> CommandResult<WipingString> {
    detail::SummaryCache& cache = detail::SummaryCache::of(session);
    const std::int64_t now_ms = ctx.listing_now();
    const std::optional<std::string_view> needle = store::listing_keyword(keyword);
    // The page asks for every entry, then for those its keyword finds,
    // at each key: while nothing changed, both are the answer kept from
    // the listing without filters.
    std::optional<store::ChangeStamp> stamp;
    if (!kind && !include_deleted.value_or(false)) {
      auto taken = store.change_stamp();
      if (!taken.ok()) return fail(CommandError(taken.error()));
      stamp = *taken;
    }
    if (stamp) {
      if (const detail::KeptListing* kept = cache.listing(*stamp, now_ms)) {
        return kept->answer(needle);
      }
    }
    detail::KeptListing* keeping = nullptr;
    std::optional<detail::PrefetchedRows> prefetched;
    if (stamp && !needle) {
      keeping = &cache.relist();
      keeping->restart(*stamp, now_ms, expected_rows(cache, store));
      prefetched = cache.take_prefetched(*stamp);
    }
    detail::JsonText out(keeping != nullptr ? keeping->take_room() : WipingString());
    Write write{out, keeping};
    TUQ_TRY_VOID(each_listed(session, store, now_ms, detail::listing_helpers(ctx.listing_threads),
                             keyword, kind, include_deleted.value_or(false), write, &write_held,
                             prefetched ? &*prefetched : nullptr));
    if (write.first) out.raw("[");
    out.raw("]");
    if (keeping == nullptr) return out.take();
    keeping->finish(out.take());
    return keeping->answer(std::nullopt);
  });
}

CommandResult<EntryDetail> get_entry(const Context& ctx, std::string_view uuid) {
  return ctx.state.with_unlocked_session(
      [&](client::Session& session, store::Store& store) -> CommandResult<EntryDetail> {
        TUQ_TRY(detail::StoredEntry stored, detail::require_stored(store, uuid));
        TUQ_TRY(EntryPayload payload, detail::open_stored(session.vault_key(), stored, uuid));
        const std::int64_t version = stored.pending ? 0 : stored.version;
        // An editor opened on this copy saves against it.
        detail::SummaryCache::of(session).opened().keep(
            {std::string(uuid), version, stored.kind, std::move(stored.payload_blob)});
        if (stored.pending) return to_detail(payload, 0, 0, saved_at(stored, payload));
        return to_detail(payload, stored.version, stored.updated_at, stored.updated_at);
      });
}

CommandResult<EntryDetail> save_entry(const Context& ctx, const EntryEdit& edit) {
  const EntryKind kind = EntryKind::parse(edit.kind);
  const std::string uuid = edit.uuid ? std::string(*edit.uuid) : crypto::new_uuid_v4();
  return ctx.state.with_unlocked_session([&](client::Session& session,
                                             store::Store& store) -> CommandResult<EntryDetail> {
    const VaultKey& key = session.vault_key();
    // None before this session's first get_entry or listing: then no editor
    // opened a copy of it either.
    detail::SummaryCache* cache = detail::SummaryCache::existing(session);
    TUQ_TRY(std::optional<detail::StoredEntry> stored, detail::read_stored(store, uuid));
    // The copy the editor opened, when the stored one has moved on since:
    // told by the sealed bytes, since a version repeats after a restore (and
    // every pending copy shows as 0). A deletion since is overwritten whole,
    // as before: merging onto its wiped payload would empty what the person
    // did not touch.
    const detail::OpenedCopy* opened = nullptr;
    if (edit.opened_version && stored && !stored->deleted) {
      if (cache != nullptr) opened = cache->opened().find(uuid, *edit.opened_version);
      if (opened != nullptr && opened->payload_blob == stored->payload_blob) opened = nullptr;
      if (opened == nullptr && (stored->pending ? 0 : stored->version) != *edit.opened_version)
        return fail(CommandError(std::string(kStaleEditor)));
    }
    EntryPayload payload;
    if (stored) {
      TUQ_TRY(payload, detail::open_stored(key, *stored, uuid));
    } else {
      payload.uuid = uuid;
    }
    const EntryKind before = payload.kind;
    const std::int64_t now_ms = store::sync::now();
    if (opened != nullptr) {
      auto base = entry::record::open_payload(key, opened->payload_blob, uuid,
                                              EntryKind::parse(opened->kind));
      if (!base.ok()) return fail(CommandError(base.error()));
      EntryPayload edited = *base;
      edited.kind = kind;
      apply_edit(edited, edit, true, now_ms);
      if (base->kind != kind) keep_secrets_across_kinds(edited, base->kind);
      auto normalized = edited.normalize();
      if (!normalized.ok()) return fail(CommandError(normalized.error()));
      payload = detail::merge_onto_newer(*base, edited, std::move(payload), now_ms);
    } else {
      payload.kind = kind;
      apply_edit(payload, edit, stored.has_value(), now_ms);
    }
    if (stored && before != payload.kind) keep_secrets_across_kinds(payload, before);
    auto normalized = payload.normalize();
    if (!normalized.ok()) return fail(CommandError(normalized.error()));
    store::Blob sealed;
    TUQ_TRY_VOID(detail::stage(key, store, payload, payload.search_blob(), false, now_ms, &sealed));
    // The answer shows this copy as version 0: the next save from the same
    // editor is made against it.
    if (cache != nullptr)
      cache->opened().keep({uuid, 0, std::string(payload.kind.key()), std::move(sealed)});
    return to_detail(payload, 0, payload.created_at, now_ms);
  });
}

CommandResult<void> set_entry_favorite(const Context& ctx, std::string_view uuid, bool favorite) {
  return ctx.state.with_unlocked(
      [&](const VaultKey& key, store::Store& store) -> CommandResult<void> {
        TUQ_TRY(detail::StoredEntry stored, detail::require_stored(store, uuid));
        // Staging a deleted entry would bring it back, empty.
        if (stored.deleted) return fail(CommandError(detail::kNoSuchEntry));
        TUQ_TRY(EntryPayload payload, detail::open_stored(key, stored, uuid));
        const std::int64_t now_ms = store::sync::now();
        payload.favorite = favorite;
        payload.updated_at = now_ms;
        return detail::stage(key, store, payload, payload.search_blob(), false, now_ms);
      });
}

CommandResult<void> delete_entry(const Context& ctx, std::string_view uuid) {
  return ctx.state.with_unlocked(
      [&](const VaultKey& key, store::Store& store) -> CommandResult<void> {
        TUQ_TRY(detail::StoredEntry stored, detail::require_stored(store, uuid));
        // Already deleted: its wiped payload has no search text left to keep.
        if (stored.deleted) return {};
        TUQ_TRY(EntryPayload payload, detail::open_stored(key, stored, uuid));
        std::string search_text = payload.search_blob();
        payload.zeroize_secrets();
        return detail::stage(key, store, payload, std::move(search_text), true, store::sync::now());
      });
}

}  // namespace tuq::commands
