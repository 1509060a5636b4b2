// placeholder until the module boundary lands
#define PY_SSIZE_T_CLEAN
#include <Python.h>
static PyModuleDef module_definition = {PyModuleDef_HEAD_INIT, "_tarnuq", "", 0, nullptr,
                                        nullptr, nullptr, nullptr, nullptr};
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__tarnuq() {
  return PyModuleDef_Init(&module_definition);
}
