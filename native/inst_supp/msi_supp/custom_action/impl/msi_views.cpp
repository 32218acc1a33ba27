#include "inst_supp/msi_supp/custom_action/impl/msi_views.h"

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace CustomAction {

namespace Msg = CustomActionFramework::Msg;

TextRows MsiDBWrapper::ExecQuery(const std::wstring& query) {
  TQueryVec rows;
  try {
    reader_.Query(query, {}, rows);
  } catch (const msier::query& failure) {
    Common::Error error = MakeLayerError(COMMON_ERROR_SITE, kQueryErrorCode, Msg::CAQueryFailed, {query});
    Common::Error::AddWindowsError(error, COMMON_ERROR_SITE, failure.code());
    throw error;
  }
  return rows;
}

std::wstring MsiDatabaseRow::GetTextValue(unsigned index) const {
  if (index >= texts_.size()) {
    throw MakeLayerError(COMMON_ERROR_SITE, kColumnErrorCode, Msg::CAColumnValueFailed,
                         {std::to_wstring(index), std::to_wstring(texts_.size())});
  }
  return texts_[index];
}

void MsiDatabaseView::Enumerate(DataConsumer<RowPtr>& consumer) {
  for (const TextRow& texts : rows_) consumer.Consume(RowPtr(factory_->CreateRow(texts)));
}

MsiDatabase::MsiDatabase(MSIHANDLE install, std::unique_ptr<Msidb> wrapper, std::shared_ptr<ViewFactory> factory)
    : wrapper_(std::move(wrapper)), factory_(std::move(factory)) {
  if (factory_ == nullptr || wrapper_ == nullptr) {
    throw MakeLayerError(COMMON_ERROR_SITE, kInternalErrorCode, Msg::InternalError);
  }
  wrapper_->Open(install);
}

std::unique_ptr<DataEnumerator<RowPtr>> MsiDatabase::Select(const std::wstring& query) {
  return factory_->CreateView(wrapper_->ExecQuery(query));
}

}  // namespace CustomAction
