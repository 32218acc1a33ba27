#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/names_enumerator.h"

#include <set>

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

namespace UsersAndGroups {

void MsiTableEnumerator::Enumerate(NameConsumer& consumer) {
  std::unique_ptr<SimpleDB::Cursor> cursor;
  try {
    auto select = queries_->CreateSelectQueryBuilder(table_);
    select->AddColumn(column_);
    cursor = select->GetQuery()->Select();
  } catch (const Common::Error& error) {
    if (Common::Error::GetCode(error) != SimpleDB::Msi::kCannotOpenView) throw;
    CustomActionFramework::Trace(*tracer_, L"Table '")
        << table_ << L"' is absent in the msi package. This functionality will be skipped.";
    return;
  }
  std::set<std::wstring> seen;
  for (; cursor->HasRow(); cursor->Next()) {
    const std::wstring name = cursor->GetTextValue(0);
    if (seen.insert(name).second) consumer.OnData(name);
  }
}

namespace detail {

std::unique_ptr<SimpleDB::Cursor> SelectItemRows(SimpleDB::QueriesFactory& queries, const std::wstring& table,
                                                 const std::wstring& column, const std::wstring& id,
                                                 const Common::ErrorLocation& site) {
  auto select = queries.CreateSelectQueryBuilder(table);
  select->AddCondition(column, id);
  std::unique_ptr<SimpleDB::Cursor> cursor = select->GetQuery()->Select();
  if (!cursor->HasRow()) {
    throw CustomAction::MakeLayerError(site, CustomActionFramework::kInternalErrorCode,
                                       CustomActionFramework::Msg::FirewallReadDataFailed,
                                       {select->GetSqlQuery()});
  }
  return cursor;
}

}  // namespace detail

}  // namespace UsersAndGroups
