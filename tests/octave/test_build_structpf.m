function test_build_structpf()
% build_structpf, run in a temporary folder, builds a module that gives the
% same bits as our own host layer.
in = structpf_case();
ref = host_call(in);

folder = tempname();
mkdir(folder);
here = pwd();
cleanup = onCleanup(@() leave(here, folder));
cd(folder);
addpath(fullfile(getenv('STRUCTPF_SOURCE_DIR'), 'gateway'));
build_structpf();
rehash();
clear('structpf');
[where, ~, ~] = fileparts(which('structpf'));
assert(strcmp(canonicalize_file_name(where), canonicalize_file_name(folder)), ...
       'structpf comes from %s, not the new build', which('structpf'));

[l, v] = call_structpf(in);
expect_same_words(l, ref.logLik, 'logLik of the new build');
expect_same_words(v, ref.meanV, 'meanV of the new build');
end

function leave(here, folder)
cd(here);
clear('structpf');
confirm_recursive_rmdir(false, 'local');
rmdir(folder, 's');
end
