/*
 * Turns a script's JSON argument list into typed COM variables, calls a named method on an
 * IDispatch server late-bound with every argument passed by reference, and turns the results back
 * into JSON. CallServer takes parameter types from MethodParams's fixed table or, for unknown
 * names, from the JSON values themselves. Each type gets a Slot: Fill converts the script value
 * into it, ByRef points a VARIANT at it, and after Invoke SlotJson reads it back, so the caller
 * sees whatever the server wrote. Object parameters never come from the script but from
 * HostObjects, and failures become a number and description through ErrorJson.
 */
#include "server_call.h"

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "dispatch.h"

namespace maphost {

using nlohmann::json;

// Returns a pointer into a function-local static map, so it stays valid for the rest of the
// program; null when the name is not listed. Lookup is exact and case-sensitive, so "zoomin" is
// not found and its types are taken from the script's values.
const std::vector<ArgType>* MethodParams(const std::string& name) {
  using A = ArgType;
  static const std::map<std::string, std::vector<ArgType>> table = {
      {"AddToFavouriteViews", {A::kText}},
      {"SafeCall", {}},
      {"SaveFavouriteViews", {A::kTextArray}},
      {"LoadFavouriteViews", {A::kTextArray}},
      {"Initialize", {A::kText, A::kEvents, A::kForm}},
      {"DrawMapFromCorners", {A::kPicBox, A::kDouble, A::kDouble, A::kDouble, A::kDouble}},
      {"ResizeMap", {A::kPicBox, A::kDouble, A::kDouble, A::kDouble, A::kDouble}},
      {"DrawMapFromCentre", {A::kPicBox, A::kDouble, A::kDouble}},
      {"GetSupportedFeatures",
       {A::kBool, A::kBool, A::kBool, A::kBool, A::kBool, A::kText, A::kLong, A::kText,
        A::kTextArray}},
      {"ShowControlPanel", {}},
      {"ZoomIn", {A::kPicBox}},
      {"SpecialMenuOption", {A::kPicBox, A::kShort}},
      {"ZoomAll", {A::kPicBox}},
      {"ZoomPan", {A::kPicBox, A::kShort}},
      {"ZoomOut", {A::kPicBox}},
  };
  auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

namespace {

// One typed variable of the host, passed by reference.
struct Slot {
  // Selects the one member below that is in use; ByRef, SlotJson and Fill all switch on it.
  ArgType type;
  // Owned by the Slot and freed by the destructor, whatever string it holds after the call.
  BSTR text = nullptr;
  double dbl = 0;
  SHORT i2 = 0;
  LONG i4 = 0;
  VARIANT_BOOL b = VARIANT_FALSE;
  SAFEARRAY* array = nullptr;
  // Holds the reference taken by Fill's AddRef, released by the destructor.
  IDispatch* object = nullptr;

  Slot() = default;
  // A copy would free the same string, array or object twice, so CallServer builds its vector of
  // slots in place by size.
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() {
    SysFreeString(text);
    if (array) SafeArrayDestroy(array);
    if (object) object->Release();
  }
};

// Numbers are one-based: index 0 reads "argument 1". The index is the slot index, which counts
// object parameters too.
[[noreturn]] void Bad(size_t i, const char* what) {
  throw std::invalid_argument("argument " + std::to_string(i + 1) + ": " + what);
}

double ToDouble(const json& v, size_t i) {
  if (v.is_number()) return v.get<double>();
  // JSON has no spelling for these; a host variable can hold them.
  if (v == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (v == "Infinity") return std::numeric_limits<double>::infinity();
  if (v == "-Infinity") return -std::numeric_limits<double>::infinity();
  Bad(i, "a number is needed");
}

// A value stored as a floating-point JSON number, such as 3.0, fails the integer test.
// Out-of-range values are rejected rather than wrapped: 40000 for a short throws.
long long ToInteger(const json& v, size_t i, long long lo, long long hi) {
  if (!v.is_number_integer()) Bad(i, "an integer is needed");
  long long x = v.get<long long>();
  if (x < lo || x > hi) Bad(i, "out of the variable's range");
  return x;
}

// Builds a zero-based vector of BSTRs; an empty JSON array gives a zero-element array, not null.
SAFEARRAY* ToArray(const json& v, size_t i) {
  if (v.is_null()) return nullptr;  // a dynamic array never dimensioned
  if (!v.is_array()) Bad(i, "an array of texts is needed");
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(v.size()));
  for (LONG k = 0; k < static_cast<LONG>(v.size()); ++k) {
    if (!v[k].is_string()) {
      // The partly filled array is destroyed before throwing so it does not leak.
      SafeArrayDestroy(sa);
      Bad(i, "an array of texts is needed");
    }
    BSTR s = SysAllocString(Wide(v[k].get<std::string>()).c_str());
    // The array keeps its own copy, so the local string is freed straight after.
    SafeArrayPutElement(sa, &k, s);  // copies
    SysFreeString(s);
  }
  return sa;
}

// Only used for methods missing from the table: every number becomes a double, null and arrays
// become text arrays, and anything else becomes text, so a JSON object later fails Fill with "a
// text is needed".
ArgType TypeOf(const json& v) {
  if (v.is_boolean()) return ArgType::kBool;
  if (v.is_number()) return ArgType::kDouble;
  if (v.is_array() || v.is_null()) return ArgType::kTextArray;
  return ArgType::kText;
}

// A null v means the script gave fewer values than there are parameters; each type then gets its
// empty value: "" for text, 0, false, or a null array.
void Fill(Slot& s, const json* v, size_t i, const HostObjects& objects) {
  switch (s.type) {
    case ArgType::kText:
      if (v && !v->is_string()) Bad(i, "a text is needed");
      s.text = SysAllocString(v ? Wide(v->get<std::string>()).c_str() : L"");
      break;
    case ArgType::kDouble: s.dbl = v ? ToDouble(*v, i) : 0; break;
    case ArgType::kShort: s.i2 = static_cast<SHORT>(v ? ToInteger(*v, i, -32768, 32767) : 0); break;
    case ArgType::kLong:
      s.i4 = static_cast<LONG>(v ? ToInteger(*v, i, INT32_MIN, INT32_MAX) : 0);
      break;
    case ArgType::kBool:
      if (v && !v->is_boolean()) Bad(i, "true or false is needed");
      s.b = v && v->get<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case ArgType::kTextArray: s.array = v ? ToArray(*v, i) : nullptr; break;
    case ArgType::kPicBox: s.object = objects.picbox; break;
    case ArgType::kEvents: s.object = objects.events; break;
    case ArgType::kForm: s.object = objects.form; break;
  }
  // Object slots get their own reference to balance the destructor's Release; a null host object
  // stays null.
  if (s.object) s.object->AddRef();
}

// The VARIANT only points into the Slot and owns nothing, so the Slot must outlive the Invoke and
// the VARIANT needs no clearing. The default branch covers the three object types.
VARIANT ByRef(Slot& s) {
  VARIANT v;
  VariantInit(&v);
  switch (s.type) {
    case ArgType::kText: v.vt = VT_BYREF | VT_BSTR; v.pbstrVal = &s.text; break;
    case ArgType::kDouble: v.vt = VT_BYREF | VT_R8; v.pdblVal = &s.dbl; break;
    case ArgType::kShort: v.vt = VT_BYREF | VT_I2; v.piVal = &s.i2; break;
    case ArgType::kLong: v.vt = VT_BYREF | VT_I4; v.plVal = &s.i4; break;
    case ArgType::kBool: v.vt = VT_BYREF | VT_BOOL; v.pboolVal = &s.b; break;
    case ArgType::kTextArray: v.vt = VT_BYREF | VT_ARRAY | VT_BSTR; v.pparray = &s.array; break;
    default: v.vt = VT_BYREF | VT_DISPATCH; v.ppdispVal = &s.object; break;
  }
  return v;
}

// SysStringLen keeps embedded nulls; a null BSTR reads as an empty string.
std::wstring Text(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

// Anything but a one-dimensional BSTR array gives null and leaves the lower bound null; otherwise
// the lower bound is reported, which can differ from ToArray's 0 if the array was replaced during
// the call.
json ArrayJson(SAFEARRAY* sa, json* lowerBound) {
  *lowerBound = nullptr;
  VARTYPE vt = VT_EMPTY;
  if (!sa || SafeArrayGetDim(sa) != 1 || FAILED(SafeArrayGetVartype(sa, &vt)) || vt != VT_BSTR)
    return nullptr;
  // These defaults make the loop run zero times if the bound queries fail.
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(sa, 1, &lo);
  SafeArrayGetUBound(sa, 1, &hi);
  *lowerBound = lo;
  json out = json::array();
  for (LONG k = lo; k <= hi; ++k) {
    BSTR s = nullptr;
    // The element comes back as a fresh copy, freed after conversion.
    SafeArrayGetElement(sa, &k, &s);
    out.push_back(Utf8(Text(s)));
    SysFreeString(s);
  }
  return out;
}

json SlotJson(const Slot& s, json* lowerBound) {
  *lowerBound = nullptr;
  switch (s.type) {
    case ArgType::kText: return Utf8(Text(s.text));
    case ArgType::kDouble: return s.dbl;
    case ArgType::kShort: return s.i2;
    case ArgType::kLong: return s.i4;
    case ArgType::kBool: return s.b != VARIANT_FALSE;
    case ArgType::kTextArray: return ArrayJson(s.array, lowerBound);
    default: return nullptr;
  }
}

}  // namespace

// VariantCopyInd dereferences a by-reference input, so direct and by-reference values are read
// alike; the copy is cleared at the end. Objects read as the text "object" or null, BSTR arrays as
// arrays, other types as a double when they coerce to one, otherwise null.
json VariantJson(const VARIANT& in) {
  VARIANT v;
  VariantInit(&v);
  if (FAILED(VariantCopyInd(&v, const_cast<VARIANT*>(&in)))) return nullptr;
  json out;
  switch (v.vt) {
    case VT_EMPTY: case VT_NULL: out = nullptr; break;
    case VT_BOOL: out = v.boolVal != VARIANT_FALSE; break;
    case VT_BSTR: out = Utf8(Text(v.bstrVal)); break;
    case VT_I2: out = v.iVal; break;
    case VT_I4: out = v.lVal; break;
    case VT_R4: out = v.fltVal; break;
    case VT_R8: out = v.dblVal; break;
    case VT_DISPATCH: case VT_UNKNOWN: out = v.punkVal ? json("object") : json(nullptr); break;
    default: {
      json dummy;
      if ((v.vt & VT_ARRAY) && (v.vt & VT_TYPEMASK) == VT_BSTR)
        out = ArrayJson(v.parray, &dummy);
      else if (SUCCEEDED(VariantChangeType(&v, &v, 0, VT_R8)))
        out = v.dblVal;
      else
        out = nullptr;
    }
  }
  VariantClear(&v);
  return out;
}

// Null on success. For DISP_E_EXCEPTION the deferred fill-in runs first; then wCode is used when
// scode is 0, the low 16 bits for a FACILITY_CONTROL code (0x800A0005 gives 5), and the whole
// HRESULT otherwise.
json ErrorJson(HRESULT hr, EXCEPINFO* excep) {
  if (SUCCEEDED(hr)) return nullptr;
  if (hr == DISP_E_EXCEPTION && excep) {
    if (excep->pfnDeferredFillIn) excep->pfnDeferredFillIn(excep);
    HRESULT scode = excep->scode;
    long number = scode == 0 ? excep->wCode
                  : HRESULT_FACILITY(scode) == FACILITY_CONTROL ? (scode & 0xFFFF)
                                                                : static_cast<long>(scode);
    return {{"number", number}, {"description", Utf8(Text(excep->bstrDescription))}};
  }
  // The numbers and texts a VB client reports for dispatch failures.
  static const std::map<HRESULT, std::pair<int, const char*>> known = {
      {DISP_E_TYPEMISMATCH, {13, "Type mismatch"}},
      {DISP_E_OVERFLOW, {6, "Overflow"}},
      {DISP_E_UNKNOWNNAME, {438, "Object doesn't support this property or method"}},
      {DISP_E_MEMBERNOTFOUND, {438, "Object doesn't support this property or method"}},
      {DISP_E_BADPARAMCOUNT, {450, "Wrong number of arguments or invalid property assignment"}},
      {DISP_E_PARAMNOTOPTIONAL, {449, "Argument not optional"}},
  };
  if (auto it = known.find(hr); it != known.end())
    return {{"number", it->second.first}, {"description", it->second.second}};
  // Any other failure takes the system's message text, or a generic one when there is none.
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0,
                 nullptr);
  std::wstring description = text ? text : L"Automation error";
  if (text) LocalFree(text);
  while (!description.empty() && iswspace(description.back())) description.pop_back();
  // The HRESULT reads as a signed number: E_FAIL, 0x80004005, gives -2147467259.
  return {{"number", static_cast<long>(hr)}, {"description", Utf8(description)}};
}

// Throws before touching the server when a known method gets too many script values; fewer are
// allowed and filled with empty values. DrawMapFromCentre has three parameters, one of them an
// object, so two values are accepted and three throw.
CallOutcome CallServer(IDispatch* server, const std::string& name,
                       const json& scriptArgs, const HostObjects& objects) {
  std::vector<ArgType> types;
  if (const auto* params = MethodParams(name)) {
    types = *params;
    size_t given = 0;
    for (ArgType t : types)
      if (t != ArgType::kPicBox && t != ArgType::kEvents && t != ArgType::kForm) ++given;
    if (scriptArgs.size() > given)
      throw std::invalid_argument(name + " takes " + std::to_string(given) + " arguments");
  } else {
    for (const auto& v : scriptArgs) types.push_back(TypeOf(v));
  }
  std::vector<Slot> slots(types.size());
  // next walks the script values separately from the slots, so object parameters use up none: for
  // Initialize, ["X"] fills slot 0 and slots 1 and 2 get host objects.
  size_t next = 0;
  for (size_t i = 0; i < types.size(); ++i) {
    slots[i].type = types[i];
    bool object = types[i] == ArgType::kPicBox || types[i] == ArgType::kEvents ||
                  types[i] == ArgType::kForm;
    const json* v = !object && next < scriptArgs.size() ? &scriptArgs[next] : nullptr;
    if (!object) ++next;
    Fill(slots[i], v, i, objects);
  }
  std::vector<VARIANT> rgvarg(slots.size());
  // Invoke takes positional arguments last-first, so slot 0 goes at the end of rgvarg.
  for (size_t i = 0; i < slots.size(); ++i) rgvarg[slots.size() - 1 - i] = ByRef(slots[i]);

  CallOutcome out;
  std::wstring wname = Wide(name);
  LPOLESTR names[] = {wname.data()};
  DISPID id = DISPID_UNKNOWN;
  // A failed name lookup skips Invoke and is reported through ErrorJson like any other failure.
  out.hr = server->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  EXCEPINFO excep = {};
  VARIANT result;
  VariantInit(&result);
  if (SUCCEEDED(out.hr)) {
    DISPPARAMS params = {rgvarg.data(), nullptr, static_cast<UINT>(rgvarg.size()), 0};
    UINT argErr = 0;
    out.hr = server->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                            &result, &excep, &argErr);
  }
  // ErrorJson must read the description before the EXCEPINFO strings are freed.
  out.error = ErrorJson(out.hr, &excep);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  // result is still VT_EMPTY when the lookup failed or nothing was returned, which gives null.
  out.result = VariantJson(result);
  VariantClear(&result);
  out.args = json::array();
  out.lowerBounds = json::array();
  // One entry per slot, object parameters included as null, so indexes match parameter positions:
  // GetSupportedFeatures' text array is args[8].
  for (const Slot& s : slots) {
    json lower;
    out.args.push_back(SlotJson(s, &lower));
    out.lowerBounds.push_back(lower);
  }
  return out;
}

}  // namespace maphost
