function check_package(tarball, workdir, mexdir)
%CHECK_PACKAGE  Install the Octave package from its tarball into a fresh user
%   package folder under WORKDIR, load it, run "pkg test", compare its module
%   with the module of the build tree in MEXDIR bit for bit, and uninstall it.
%   Any failure ends in an error, so octave-cli exits with a nonzero status.

confirm_recursive_rmdir(false);
if exist(workdir, 'dir')
  rmdir(workdir, 's');
end
mkdir(workdir);
cd(workdir);
% Both package lists point into WORKDIR, and the install is a user's (-local)
% even when the test runs as root, so nothing outside WORKDIR is read or
% written and concurrent runs stay apart.
prefix = fullfile(workdir, 'packages');
pkg('prefix', prefix, prefix);
pkg('local_list', fullfile(workdir, 'octave_packages'));
pkg('global_list', fullfile(workdir, 'global_packages'));

pkg('install', '-local', tarball);
pkg('load', 'structpf');
where = which('structpf');
if ~strncmp(where, prefix, numel(prefix))
  error('check_package:path', 'structpf resolves to %s, not to the installed package', where);
end
text = evalc('help structpf');
if isempty(strfind(text, 'Particle filter for a structural credit model'))
  error('check_package:help', 'help structpf does not show the help text:\n%s', text);
end

report = evalc('pkg test structpf');
disp(report);
passed = regexp(report, 'PASS\s+(\d+)', 'tokens', 'once');
failed = regexp(report, 'FAIL\s+(\d+)', 'tokens', 'once');
if isempty(passed) || isempty(failed) || str2double(failed{1}) ~= 0 || str2double(passed{1}) < 7
  error('check_package:tests', 'pkg test structpf did not pass every test');
end

% The same call through the packaged module and the build tree's.
params = struct('sigma', 0.3, 'r', 0.02, 'mu', 0.04, 'dt', 1 / 52, 'delta', 0.02);
x0 = log(80) + 0.01 * sin(1:300)';
equity = 30 + cumsum(0.5 * cos(1:40)');
debt = 60 * ones(40, 1);
maturity = linspace(2, 1.25, 40)';
[a1, b1] = structpf(params, x0, 300, -77, equity, debt, maturity);
pkg('unload', 'structpf');
clear structpf
addpath(mexdir);
where = which('structpf');
if ~strncmp(where, mexdir, numel(mexdir))
  error('check_package:path', 'structpf resolves to %s, not to the build tree', where);
end
[a2, b2] = structpf(params, x0, 300, -77, equity, debt, maturity);
if ~isequal(num2hex([a1; b1]), num2hex([a2; b2]))
  error('check_package:bits', 'the packaged module and the build tree''s module differ');
end
rmpath(mexdir);
clear structpf

pkg('uninstall', '-local', 'structpf');
if ~isempty(dir(fullfile(prefix, 'structpf-*'))) || ~isempty(pkg('list'))
  error('check_package:uninstall', 'pkg uninstall left the package behind');
end
printf('package installed, tested, identical to the build tree, uninstalled\n');
end
