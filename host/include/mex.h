#ifndef STRUCTPF_HOST_MEX_H
#define STRUCTPF_HOST_MEX_H

/*
 * The MEX interface as this project's own host layer provides it: the array,
 * console and error functions a gateway calls, under the names and with the
 * argument lists of the MEX interface, so that a gateway that includes
 * "mex.h" builds unchanged against this host and against the real ones. Only
 * the functions our gateway uses are here. The host's side (how arrays are
 * stored, how a call is run and how its error exit ends it) is in
 * host/host.hpp.
 */

#include <stddef.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An array owned by the host; modules only ever hold pointers to it. */
typedef struct structpf_host_array mxArray;

/* Sizes and indices of arrays. */
typedef size_t mwSize;
typedef size_t mwIndex;

/* Whether a new numeric array has an imaginary part. */
typedef enum { mxREAL, mxCOMPLEX } mxComplexity;

/* The class of an array's elements (the classes this host can hold). */
typedef enum {
  mxUNKNOWN_CLASS,
  mxSTRUCT_CLASS,
  mxLOGICAL_CLASS,
  mxCHAR_CLASS,
  mxDOUBLE_CLASS,
  mxSINGLE_CLASS,
  mxINT32_CLASS
} mxClassID;

/* The module's entry point, which the host calls: plhs has room for
 * max(nlhs, 1) outputs, prhs holds the nrhs inputs. */
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

/* Array queries. */
bool mxIsStruct(const mxArray* pm);
bool mxIsDouble(const mxArray* pm);
bool mxIsComplex(const mxArray* pm);
bool mxIsSparse(const mxArray* pm);
bool mxIsEmpty(const mxArray* pm);
const char* mxGetClassName(const mxArray* pm);   /* "double", "struct", ... */
size_t mxGetM(const mxArray* pm);                 /* number of rows */
size_t mxGetN(const mxArray* pm);                 /* number of columns (all trailing dimensions) */
size_t mxGetNumberOfElements(const mxArray* pm);  /* rows times columns */

/* Field `fieldname` of struct element `index` (0-based), or NULL when the
 * array is not a struct, the index is out of range or there is no such
 * field. */
mxArray* mxGetField(const mxArray* pm, mwIndex index, const char* fieldname);

/* The first element, as a double. */
double mxGetScalar(const mxArray* pm);

/* The real double data, in column-major order. */
double* mxGetPr(const mxArray* pm);

/* A new m x n double matrix of zeros, owned by the module until it is stored
 * in plhs or destroyed; the host frees it at the end of the call otherwise. */
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag);
/* A new m x n struct array with the nfields named fields, all unset, owned
 * as a new matrix is. */
mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldnames);
/* Makes `value`, an array created in this call and neither stored nor set
 * elsewhere, field `fieldname` of struct element `index`; the struct owns it
 * from then on and destroying the struct destroys it. */
void mxSetField(mxArray* pm, mwIndex index, const char* fieldname, mxArray* value);
void mxDestroyArray(mxArray* pm);

/* Console and errors. The two error functions end the call and do not
 * return; the warnings are shown and the call goes on. */
int mexPrintf(const char* format, ...);
void mexErrMsgTxt(const char* message);
void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);
void mexWarnMsgTxt(const char* message);
void mexWarnMsgIdAndTxt(const char* identifier, const char* format, ...);

#ifdef __cplusplus
}
#endif

#endif /* STRUCTPF_HOST_MEX_H */
