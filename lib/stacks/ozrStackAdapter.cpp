/*
 * Binds stack libraries to entry tables, passes on presence changes and takes everything down in a
 * fixed order. Both BindLibrary forms end in Bind, which stores the loaded library together with
 * the function that empties its table. UnbindLibraries walks that list backwards, and Teardown
 * calls it after the adapter's own clean-up.
 */
#include "ozrStackAdapter.h"


namespace ozr {

// ---- TozrEntryTable ----

TozrEntryTable::TozrEntryTable(const char* const* Names, size_t Count)
    : FNames(Names), FCount(Count), FEntries(std::make_unique<std::atomic<void*>[]>(Count)) {
  // Sets each entry to null, so Call on a table not yet filled returns its missing result.
  Clear();
}

void TozrEntryTable::Fill(const TozrLibrary& Library) {
  for (size_t I = 0; I < FCount; ++I) FEntries[I].store(Library.Entry(FNames[I]), std::memory_order_release);
}

void TozrEntryTable::Clear() {
  for (size_t I = 0; I < FCount; ++I) FEntries[I].store(nullptr, std::memory_order_release);
}

// ---- TozrStackAdapter ----

bool TozrStackAdapter::BindLibrary(TozrEntryTable& Table, std::initializer_list<const char*> Names) {
  return Bind([&Table](const TozrLibrary& L) { Table.Fill(L); }, [&Table] { Table.Clear(); }, Names);
}

bool TozrStackAdapter::BindLibrary(void (*Fill)(const TozrLibrary&), void (*Clear)(),
                                   std::initializer_list<const char*> Names) {
  return Bind(Fill, Clear, Names);
}

bool TozrStackAdapter::Bind(const std::function<void(const TozrLibrary&)>& Fill, std::function<void()> Clear,
                            std::initializer_list<const char*> Names) {
  auto Library = std::make_unique<TozrLibrary>();
  for (const char* Name : Names) {
    if (!Library->Load(Name)) continue;
    Fill(*Library);
    FLibraries.push_back(TBoundLibrary{std::move(Clear), std::move(Library)});
    return true;
  }
  // Clear is still intact here, because the loop moves it away only on the path that returns.
  Clear();
  return false;
}

void TozrStackAdapter::UnbindLibraries() {
  // The table goes first: nothing may reach into a library being freed.
  for (auto It = FLibraries.rbegin(); It != FLibraries.rend(); ++It) {
    It->Clear();
    It->Library->Unload();
  }
  FLibraries.clear();
}

void TozrStackAdapter::ReportPresence(bool Value) {
  FPresent.store(Value);
  // Read once, so the test and the post use the same window even if Teardown clears the field in
  // between.
  HWND Window = FAPIWindow.load();
  if (Window != NullWindow) PostMessage(Window, WM_OZR_STACK_CHANGED, static_cast<WPARAM>(FAPI) + 1, Value ? 1 : 0);
}

void TozrStackAdapter::Teardown() {
  if (FTornDown) return;
  FTornDown = true;
  FAPIWindow.store(NullWindow);
  Release();
  UnbindLibraries();
}

}  // namespace ozr
