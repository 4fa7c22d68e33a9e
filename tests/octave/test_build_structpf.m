function test_build_structpf()
% build_structpf, run in a temporary folder, builds a module that gives the
% same bits as our own host layer, the intervals at parameter draws among
% them.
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
% With the sources module_sources.txt lists: the intervals at parameter draws.
drawn = in;
drawn.params.draws = 8;
drawn.params.covariance = diag([0.0025, 0.04, 0.01]);
drawnRef = host_call(drawn, 3);
[~, ~, credit] = structpf(drawn.params, drawn.x0, drawn.R, drawn.seed, drawn.equity, drawn.debt, drawn.maturity);
for name = {'asset_value_lower', 'pd_upper', 'dd_lower'}
  expect_same_words(credit.(name{1}), drawnRef.credit.(name{1}), [name{1} ' of the new build']);
end
end

function leave(here, folder)
cd(here);
clear('structpf');
confirm_recursive_rmdir(false, 'local');
rmdir(folder, 's');
end
