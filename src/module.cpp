// The interpreter boundary: the `_tarnuq` module and its one function `run_from_py`.
// The only file that sees Python.h. Nothing here keeps a Python object beyond a call except
// the interned attribute names.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <fmt/format.h>

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interrupt.hpp"
#include "logging.hpp"
#include "run_error.hpp"
#include "runner/pool.hpp"
#include "runner/run.hpp"
#include "utf8.hpp"

namespace tarnuq {
namespace {

constexpr std::string_view kFunctionDisplay = "run_from_py()";
constexpr std::string_view kParameter = "content";
constexpr std::string_view kOutOfMemory = "out of memory";

// Owns one strong reference; releases it on every path out of a scope.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* object) : object_(object) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(object_); }

  void reset(PyObject* object = nullptr) {
    PyObject* old = std::exchange(object_, object);
    Py_XDECREF(old);
  }
  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  PyObject* object_ = nullptr;
};

enum class AttrName { Name, All, Qualname, AddNote, kCount };

// Interned attribute names, made on first use and kept for the rest of the process. The
// interpreter lock serialises every access. Null with an exception set when out of memory.
PyObject* attr_name(AttrName which) {
  static PyObject* names[static_cast<int>(AttrName::kCount)] = {};
  static const char* const texts[] = {"__name__", "__all__", "__qualname__", "add_note"};
  PyObject*& slot = names[static_cast<int>(which)];
  if (slot == nullptr) slot = PyUnicode_InternFromString(texts[static_cast<int>(which)]);
  return slot;
}

// Reads an attribute by its interned name; null with an exception set on failure.
PyObject* get_attr(PyObject* object, AttrName which) {
  PyObject* name = attr_name(which);
  return name == nullptr ? nullptr : PyObject_GetAttr(object, name);
}

// The UTF-8 text of a str; characters without a UTF-8 form (lone surrogates) come out as
// U+FFFD. Leaves no exception set.
std::string text_of(PyObject* str) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(str, &size)) {
    return std::string(data, static_cast<std::size_t>(size));
  }
  PyErr_Clear();
  Ref bytes(PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass"));
  if (!bytes) {
    PyErr_Clear();
    return "\xEF\xBF\xBD";
  }
  return utf8::lossy(std::string_view(PyBytes_AsString(bytes.get()),
                                      static_cast<std::size_t>(PyBytes_Size(bytes.get()))));
}

// Raises `type` with one str argument. When the str cannot be made, the interpreter's own
// error (MemoryError) is left set instead.
void raise(PyObject* type, std::string_view message) {
  Ref text(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (text) PyErr_SetObject(type, text.get());
}

// The qualified name of an object's type, for messages.
std::string type_qualname(PyObject* object) {
  Ref qualname(get_attr(reinterpret_cast<PyObject*>(Py_TYPE(object)), AttrName::Qualname));
  if (!qualname || !PyUnicode_Check(qualname.get())) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  return text_of(qualname.get());
}

void raise_not_an_instance(PyObject* value, std::string_view expected) {
  if (value == Py_None) {
    raise(PyExc_TypeError, fmt::format("'None' is not an instance of '{}'", expected));
  } else {
    raise(PyExc_TypeError,
          fmt::format("'{}' object is not an instance of '{}'", type_qualname(value), expected));
  }
}

void report_too_many_positional(Py_ssize_t given) {
  raise(PyExc_TypeError,
        fmt::format("{} takes 1 positional arguments but {} were given", kFunctionDisplay, given));
}

void report_unexpected_keyword(PyObject* keyword) {
  std::string shown;
  Ref str(PyObject_Str(keyword));
  if (str) {
    shown = text_of(str.get());
  } else {
    PyErr_WriteUnraisable(keyword);
    Ref type_name(get_attr(reinterpret_cast<PyObject*>(Py_TYPE(keyword)), AttrName::Name));
    if (type_name && PyUnicode_Check(type_name.get())) {
      shown = fmt::format("<unprintable {} object>", text_of(type_name.get()));
    } else {
      PyErr_Clear();
      shown = "<unprintable object>";
    }
  }
  raise(PyExc_TypeError,
        fmt::format("{} got an unexpected keyword argument '{}'", kFunctionDisplay, shown));
}

void report_duplicate_argument(std::string_view parameter) {
  raise(PyExc_TypeError,
        fmt::format("{} got multiple values for argument '{}'", kFunctionDisplay, parameter));
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
void report_missing_arguments(const std::vector<std::string_view>& names) {
  std::string message = fmt::format("{} missing {} required positional {}: ", kFunctionDisplay,
                                    names.size(), names.size() == 1 ? "argument" : "arguments");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) {
      if (names.size() > 2) message += ',';
      message += i + 1 == names.size() ? " and " : " ";
    }
    message += fmt::format("'{}'", names[i]);
  }
  raise(PyExc_TypeError, message);
}

void report_missing_content() { report_missing_arguments({kParameter}); }

// Adds the note "while processing 'content'" to the pending exception where the interpreter
// supports notes; the exception stays pending, otherwise unchanged.
void note_argument_context() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr) {
    const std::string note_text = fmt::format("while processing '{}'", kParameter);
    Ref note(
        PyUnicode_FromStringAndSize(note_text.data(), static_cast<Py_ssize_t>(note_text.size())));
    Ref add_note(note ? get_attr(value, AttrName::AddNote) : nullptr);
    Ref args(add_note ? PyTuple_New(1) : nullptr);
    if (args) {
      Py_INCREF(note.get());
      PyTuple_SetItem(args.get(), 0, note.get());  // steals the new reference
      Ref result(PyObject_Call(add_note.get(), args.get(), nullptr));
    }
    // No add_note (interpreters before 3.11) or a failing one: the note is left out.
    PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
}

// The ValueError text for the exception being handled: a RunError shows its outermost message.
std::string failure_text() {
  try {
    throw;
  } catch (const RunError& error) {
    return error.message();
  } catch (const std::bad_alloc&) {
    return std::string(kOutOfMemory);
  } catch (const std::exception& error) {
    return fmt::format("internal error: {}", error.what());
  } catch (...) {
    return "internal error: unknown exception";
  }
}

PyObject* run_from_py_impl(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (nargs > 1) {
    report_too_many_positional(nargs);
    return nullptr;
  }
  PyObject* content = nargs == 1 ? args[0] : nullptr;  // borrowed from the caller

  const Py_ssize_t keyword_count = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
  for (Py_ssize_t i = 0; i < keyword_count; ++i) {
    PyObject* keyword = PyTuple_GetItem(kwnames, i);  // borrowed
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(keyword, &size);
    if (name == nullptr) PyErr_Clear();  // no UTF-8 form: cannot be "content"
    if (name == nullptr || std::string_view(name, static_cast<std::size_t>(size)) != kParameter) {
      report_unexpected_keyword(keyword);
      return nullptr;
    }
    if (content != nullptr) {
      report_duplicate_argument(kParameter);
      return nullptr;
    }
    content = args[nargs + i];
  }
  if (content == nullptr) {
    report_missing_content();
    return nullptr;
  }

  if (!PyUnicode_Check(content)) {
    raise_not_an_instance(content, "str");
    note_argument_context();
    return nullptr;
  }
  // The interpreter caches this UTF-8 form inside the str; the caller's reference keeps it
  // alive, and the lock is never released, for the whole run.
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(content, &size);
  if (text == nullptr) {
    note_argument_context();
    return nullptr;
  }

  std::string failure;
  // What the user sees when memory runs out even for the text of the failure.
  std::string_view shown = kOutOfMemory;
  try {
    install_interrupt_handler();
    logging::init_logging();
    run_simulation(std::string_view(text, static_cast<std::size_t>(size)));
    Py_RETURN_NONE;
  } catch (...) {
    try {
      failure = utf8::lossy(failure_text());
      shown = failure;
    } catch (const std::bad_alloc&) {
    }
  }
  raise(PyExc_ValueError, shown);
  return nullptr;
}

// No C++ exception may cross into the interpreter: the last resort is a MemoryError.
PyObject* run_from_py(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
  // Before anything on this thread may throw: the first throw must not be the one that finds
  // no memory for the thread's exception state.
  if (!prepare_run_thread()) {
    raise(PyExc_ValueError, kOutOfMemory);
    return nullptr;
  }
  try {
    return run_from_py_impl(args, nargs, kwnames);
  } catch (...) {
    if (PyErr_Occurred() == nullptr) PyErr_NoMemory();
    return nullptr;
  }
}

PyMethodDef run_from_py_definition = {
    "run_from_py", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run_from_py)),
    METH_FASTCALL | METH_KEYWORDS,
    "run_from_py(content)\n--\n\n",  // text signature "(content)", no docstring
};

int module_exec_impl(PyObject* module) {
  if (!PyType_IsSubtype(Py_TYPE(module), &PyModule_Type)) {
    raise_not_an_instance(module, "module");
    return -1;
  }
  Ref module_name(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  Ref function(PyCMethod_New(&run_from_py_definition, module, module_name.get(), nullptr));
  module_name.reset();
  if (!function) return -1;

  Ref name(get_attr(function.get(), AttrName::Name));
  if (!name) return -1;
  if (!PyUnicode_Check(name.get())) {
    raise_not_an_instance(name.get(), "str");
    return -1;
  }

  Ref all(get_attr(module, AttrName::All));
  if (!all) {
    if (!PyErr_GivenExceptionMatches(PyErr_Occurred(), PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all.reset(PyList_New(0));
    if (!all) return -1;
    if (PyObject_SetAttr(module, attr_name(AttrName::All), all.get()) < 0) return -1;
  } else if (!PyList_Check(all.get())) {
    raise_not_an_instance(all.get(), "list");
    return -1;
  }
  if (PyList_Append(all.get(), name.get()) < 0) return -1;
  if (PyObject_SetAttr(module, name.get(), function.get()) < 0) return -1;
  return 0;
}

int module_exec(PyObject* module) {
  try {
    return module_exec_impl(module);
  } catch (...) {
    if (PyErr_Occurred() == nullptr) PyErr_NoMemory();
    return -1;
  }
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_tarnuq",
    "",       // __doc__ is the empty string
    0,        // no per-module state
    nullptr,  // run_from_py is added by the exec slot
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace tarnuq

PyMODINIT_FUNC PyInit__tarnuq() { return PyModuleDef_Init(&tarnuq::module_definition); }
