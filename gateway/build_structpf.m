function build_structpf(outdir)
%BUILD_STRUCTPF  Build the structpf module with this host's own mex command.
%   BUILD_STRUCTPF builds structpf (structpf.mex in Octave, structpf.<mexext>
%   in MATLAB) into the current folder; BUILD_STRUCTPF(OUTDIR) builds it into
%   OUTDIR. It runs from any current folder: the sources are found next to
%   this file. Put the folder of the module on the path, together with
%   structpf.m for its help text, to call it.
%
%   The module is built from the gateway and the model and filter sources,
%   with the sources of the layers above that gateway/module_sources.txt
%   lists (the intervals at parameter draws), in C++17 and without
%   contraction of multiplies and adds into fused operations, so that its
%   results equal the other builds' bit for bit.
%
%   Example:
%     build_structpf(tempdir);
%     addpath(tempdir);
%
%   See also STRUCTPF, MEX.

if nargin < 1
  outdir = pwd;
end
if ~exist(outdir, 'dir')
  error('structpf:noOutdir', 'output folder "%s" does not exist', outdir);
end

root = fileparts(fileparts(mfilename('fullpath')));
sources = {fullfile(root, 'gateway', 'structpf_mex.cpp')};
for layer = {'model', 'filter', fullfile('filter', 'internal')}
  listing = dir(fullfile(root, layer{1}, '*.cpp'));
  for k = 1:numel(listing)
    sources{end + 1} = fullfile(root, layer{1}, listing(k).name); %#ok<AGROW>
  end
end
listed = strsplit(fileread(fullfile(root, 'gateway', 'module_sources.txt')), {"\r", "\n"});
for k = 1:numel(listed)
  line = strtrim(listed{k});
  if ~isempty(line) && line(1) ~= '#'
    parts = strsplit(line, '/');
    sources{end + 1} = fullfile(root, parts{:}); %#ok<AGROW>
  end
end
includes = {['-I' root], ['-I' fullfile(root, 'model')], ['-I' fullfile(root, 'filter')]};

if exist('OCTAVE_VERSION', 'builtin')
  % Octave's mex takes its compiler flags from CXXFLAGS when that is set:
  % keep its defaults and add ours, for this build only.
  saved = getenv('CXXFLAGS');
  defaults = strtrim(mkoctfile('-p', 'CXXFLAGS'));
  setenv('CXXFLAGS', [defaults ' -std=c++17 -ffp-contract=off']);
  target = fullfile(outdir, ['structpf.' mexext()]);
  try
    mex(includes{:}, sources{:}, '-o', target);
  catch err
    setenv('CXXFLAGS', saved);
    rethrow(err);
  end
  setenv('CXXFLAGS', saved);
else
  if ispc
    % /fp:precise keeps MSVC to the written order of operations.
    flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
  else
    flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off'};
  end
  mex(flags{:}, includes{:}, sources{:}, '-outdir', outdir, '-output', 'structpf');
  target = fullfile(outdir, ['structpf.' mexext()]);
end

if ~exist(target, 'file')
  error('structpf:buildFailed', 'the build did not produce %s', target);
end
fprintf('built %s\n', target);
end
