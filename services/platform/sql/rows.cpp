/*
 * Steps a driver's cursor through its rows, hands out the current row and closes the cursor at the
 * end or on an error. Next fills one buffer in the shared state, and the scans and Values read
 * that buffer, so they need a Next that returned true. The fetching and column methods take the
 * leased connection's mutex around their driver calls. Row builds on this to read a single row and
 * close.
 */
#include "platform/format.h"
#include "platform/sql/detail/state.h"

namespace platform::sql {

namespace {
const Error kErrRowsClosed = Error::New("sql: Rows are closed");
}  // namespace

Rows::Rows(std::unique_ptr<detail::RowsState> state) : state_(std::move(state)) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    // The rows held so far are closed before their state is replaced; a moved-from object has no
    // state, hence the null check.
    if (state_) (void)state_->CloseNow();
    state_ = std::move(other.state_);
  }
  return *this;
}
Rows::~Rows() {
  if (state_) (void)state_->CloseNow();
}

namespace detail {

// Call with the connection's mutex held, since it may ask the driver. The count is cached until
// NextResultSet resets it.
std::size_t RowsState::Width() {
  if (!width) {
    if (auto* c = dynamic_cast<driver::RowsColumnCount*>(rows.get())) {
      width = static_cast<std::size_t>(c->ColumnCount());
    } else {
      width = Names().size();
    }
  }
  return *width;
}

const std::vector<std::string>& RowsState::Names() {
  if (!columns) columns = rows->Columns();
  return *columns;
}

}  // namespace detail

bool Rows::Next() {
  auto& s = *state_;
  // Cleared first, so that after a false return ScanRow and Values refuse instead of giving the
  // previous row.
  s.has_row = false;
  if (s.closed) return false;
  Result<void> r;
  {
    std::lock_guard lock(s.lease->dc->mu);
    s.current.assign(s.Width(), nullptr);
    r = s.rows->Next(s.current);
  }
  if (r) {
    s.has_row = true;
    return true;
  }
  if (Is(r.error(), driver::ErrEndOfRows)) {
    bool more = false;
    {
      std::lock_guard lock(s.lease->dc->mu);
      if (auto* m = dynamic_cast<driver::RowsNextResultSet*>(s.rows.get())) more = m->HasNextResultSet();
    }
    // With another result set waiting the rows stay open, so that NextResultSet can go on from
    // here.
    if (!more) {
      auto closed = s.CloseNow();
      if (!closed) s.err = closed.error();
    }
    return false;
  }
  s.lease->Note(r);
  // Stored apart from the result of closing, which is dropped so that Err reports what ended the
  // iteration.
  s.err = r.error();
  (void)s.CloseNow();
  return false;
}

bool Rows::NextResultSet() {
  auto& s = *state_;
  s.has_row = false;
  if (s.closed) return false;
  // A driver without support for several result sets keeps this value, which ends the rows without
  // setting an error.
  Result<void> r = Fail(driver::ErrEndOfRows);
  {
    std::lock_guard lock(s.lease->dc->mu);
    if (auto* m = dynamic_cast<driver::RowsNextResultSet*>(s.rows.get())) r = m->NextResultSet();
    // The next set may have other columns, say 2 after 3, so the cached names and width must be
    // read again.
    s.columns.reset();
    s.width.reset();
  }
  if (r) return true;
  if (!Is(r.error(), driver::ErrEndOfRows)) s.err = r.error();
  (void)s.CloseNow();
  return false;
}

Result<void> Rows::ScanInto(std::span<const ScanDest> dest) { return ScanRow(dest, false); }

Result<void> Rows::ScanRow(std::span<const ScanDest> dest, bool take) {
  auto& s = *state_;
  if (s.closed) return Fail(kErrRowsClosed);
  if (!s.has_row) return Failf("sql: Scan called without calling Next");
  if (dest.size() != s.current.size()) {
    return Failf("sql: expected %d destination arguments in Scan, not %d", s.current.size(), dest.size());
  }
  // Columns are converted in order: if index 1 fails, destination 0 has already been written.
  for (std::size_t i = 0; i < dest.size(); ++i) {
    auto r = take ? dest[i].Take(s.current[i]) : dest[i].Assign(s.current[i]);
    if (!r) {
      std::lock_guard lock(s.lease->dc->mu);
      return Failf("sql: Scan error on column index %d, name %q: %w", i, s.Names()[i], r.error());
    }
  }
  return {};
}

Result<std::span<const Value>> Rows::Values() const {
  if (state_->closed) return Fail(kErrRowsClosed);
  if (!state_->has_row) return Failf("sql: Values called without calling Next");
  // The span views the row buffer, which the next call of Next refills.
  return std::span<const Value>(state_->current);
}

Result<std::vector<std::string>> Rows::Columns() const {
  auto& s = *state_;
  if (s.closed) return Fail(kErrRowsClosed);
  std::lock_guard lock(s.lease->dc->mu);
  return s.Names();
}

Result<std::vector<ColumnType>> Rows::ColumnTypes() const {
  // Columns() checks for closed rows and releases the mutex before it is taken here.
  auto names = PLATFORM_TRY(Columns());
  auto& s = *state_;
  std::lock_guard lock(s.lease->dc->mu);
  driver::Rows* rows = s.rows.get();
  auto* type_name = dynamic_cast<driver::RowsColumnTypeDatabaseTypeName*>(rows);
  auto* length = dynamic_cast<driver::RowsColumnTypeLength*>(rows);
  auto* nullable = dynamic_cast<driver::RowsColumnTypeNullable*>(rows);
  auto* decimal = dynamic_cast<driver::RowsColumnTypePrecisionScale*>(rows);
  std::vector<ColumnType> out;
  for (int i = 0; i < static_cast<int>(names.size()); ++i) {
    ColumnType c;
    c.Name = names[i];
    if (type_name != nullptr) c.DatabaseTypeName = type_name->ColumnTypeDatabaseTypeName(i);
    if (length != nullptr) c.Length = length->ColumnTypeLength(i);
    if (nullable != nullptr) c.Nullable = nullable->ColumnTypeNullable(i);
    if (decimal != nullptr) c.DecimalSize = decimal->ColumnTypePrecisionScale(i);
    out.push_back(std::move(c));
  }
  return out;
}

Result<void> Rows::Err() const {
  if (state_->err) return Fail(*state_->err);
  return {};
}

Result<void> Rows::Close() { return state_->CloseNow(); }

Result<void> Row::ScanInto(std::span<const ScanDest> dest) {
  if (err_) return Fail(*err_);
  Rows& rows = *rows_;
  if (!rows.Next()) {
    // An error of the iteration goes before ErrNoRows, so a failed fetch is not taken for an empty
    // result.
    PLATFORM_TRY(rows.Err());
    return Fail(ErrNoRows);
  }
  // The row is read once and closed: its texts move to the destinations.
  auto scanned = rows.ScanRow(dest, true);
  // Closes even after a failed scan, whose error then wins over one from closing.
  auto closed = rows.Close();
  if (!scanned) return scanned;
  return closed;
}

Result<void> Row::Err() const {
  if (err_) return Fail(*err_);
  return {};
}

}  // namespace platform::sql
