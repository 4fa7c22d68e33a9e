function bad_call_session(octave_cli, module_dir)
%BAD_CALL_SESSION  Some hundreds of bad calls of structpf in this one
%   session, each caught and checked: refusals of malformed arguments,
%   failed brackets, the pass-limit warning turned into an error, and
%   degenerate inputs that return early-stop markers. Then the well-formed
%   call of good_call_case, whose outputs must equal, bit for bit, those of
%   the same call as the first of a fresh session (run with octave_cli).
%   The module is found in module_dir.
here = fileparts(mfilename('fullpath'));
addpath(module_dir);
warning('off', 'backtrace');

fresh = fresh_session_words(octave_cli, here, module_dir);

in = good_call_case();
nObs = numel(in.equity);
count = 0;

% ---- Refusals: each kind several times, with its own variation ----------
% A message that depends on the variation is given as a function of it.
p = in.params;
refusals = {
  @(r) structpf(p, in.x0, in.R, in.seed, in.equity, in.debt), 'structpf:nrhs', 'expected 7 inputs'
  @(r) structpf(), 'structpf:nrhs', 'got 0'
  @(r) structpf(p, in.x0, in.R, in.seed, in.equity, in.debt, in.maturity, r), 'structpf:nrhs', 'got 8'
  @(r) four_outputs(in), 'structpf:nlhs', 'at most 3 outputs'
  @(r) call(with(in, 'params', r)), 'structpf:notStruct', '1x1 struct'
  @(r) call(with(in, 'params', repmat(p, 1, r + 1))), 'structpf:notStruct', '1x1 struct'
  @(r) call(with(in, 'params', struct('sigma', {}))), 'structpf:notStruct', '1x1 struct'
  @(r) call(with(in, 'params', rmfield(p, field(r)))), 'structpf:missingField', @(r) ['"' field(r) '"']
  @(r) call(with(in, 'params', setfield(p, field(r), []))), 'structpf:fieldNotScalar', @(r) ['params.' field(r)]
  @(r) call(with(in, 'params', setfield(p, field(r), [1 r]))), 'structpf:fieldNotScalar', @(r) ['params.' field(r)]
  @(r) call(with(in, 'params', setfield(p, field(r), 0.1 + 1i))), 'structpf:fieldNotScalar', @(r) ['params.' field(r)]
  @(r) call(with(in, 'params', setfield(p, field(r), int8(r)))), 'structpf:fieldNotScalar', @(r) ['params.' field(r)]
  @(r) call(with(in, 'params', setfield(p, field(r), {r}))), 'structpf:fieldNotScalar', @(r) ['params.' field(r)]
  @(r) call(with(in, 'x0', single(in.x0))), 'structpf:notRealDouble', 'x0'
  @(r) call(with(in, 'x0', int32(in.x0))), 'structpf:notRealDouble', 'x0'
  @(r) call(with(in, 'x0', in.x0 > 4.6)), 'structpf:notRealDouble', 'x0'
  @(r) call(with(in, 'x0', complex(in.x0, r))), 'structpf:notRealDouble', 'x0'
  @(r) call(with(in, 'x0', sparse(in.x0))), 'structpf:notRealDouble', 'x0'
  @(r) call(with(in, 'x0', num2cell(in.x0))), 'structpf:notRealDouble', 'x0'
  @(r) call(with(in, 'x0', 'particles')), 'structpf:notRealDouble', 'x0'
  @(r) call(with(in, 'params', setfield(p, scale(r), -r))), 'structpf:negativeParameter', @(r) ['params.' scale(r)]
  @(r) call(with(in, 'x0', zeros(2^31 + r, 0))), 'structpf:notColumn', 'x0 must be a column vector'
  @(r) call(with(in, 'x0', repmat(in.x0, 1, r + 1))), 'structpf:notColumn', 'x0 must be a column vector'
  @(r) call(with(in, 'R', in.R - r)), 'structpf:particleCount', 'for now only handle M==R'
  @(r) call(with(in, 'R', in.R + r + 0.5)), 'structpf:notWhole', 'R (the particle count) must be a whole number'
  @(r) call(with(in, 'R', -r)), 'structpf:particleCount', 'for now only handle M==R'
  @(r) call(with(in, 'R', [])), 'structpf:notScalar', 'R (the particle count)'
  @(r) call(with(in, 'R', [in.R in.R])), 'structpf:notScalar', 'R (the particle count)'
  @(r) call(with(in, 'R', NaN)), 'structpf:notFinite', 'R (the particle count) must be finite'
  @(r) call(with(in, 'R', (-1)^r * Inf)), 'structpf:notFinite', 'R (the particle count) must be finite'
  @(r) call(with(with(in, 'x0', [4.6; 4.7]), 'R', 2)), 'structpf:tooFewParticles', 'at least 3 particles'
  @(r) call(with(with(in, 'x0', zeros(0, 1)), 'R', 0)), 'structpf:tooFewParticles', 'at least 3 particles'
  @(r) call(with(in, 'seed', 2^63 * r)), 'structpf:seedRange', 'seed'
  @(r) call(with(in, 'seed', -2^64 - r * 2^60)), 'structpf:seedRange', 'seed'
  @(r) call(with(in, 'seed', NaN)), 'structpf:notFinite', 'seed must be finite'
  @(r) call(with(in, 'seed', 'seed')), 'structpf:notScalar', 'seed'
  @(r) call(with(in, 'seed', uint32(r))), 'structpf:notScalar', 'seed'
  @(r) call(with(in, 'equity', sparse(in.equity))), 'structpf:notRealDouble', 'equity'
  @(r) call(with(in, 'equity', single(in.equity))), 'structpf:notRealDouble', 'equity'
  @(r) call(with(in, 'equity', zeros(3e9, 0))), 'structpf:notColumn', 'equity must be a column vector'
  @(r) call(with(in, 'equity', in.equity(1:nObs - r)')), 'structpf:notColumn', 'pass equity(:)'
  @(r) call(with(in, 'debt', in.debt(1:nObs - r))), 'structpf:seriesLength', 'debt has'
  @(r) call(with(in, 'debt', [in.debt; ones(r, 1)])), 'structpf:seriesLength', 'debt has'
  @(r) call(with(in, 'debt', int32(in.debt))), 'structpf:notRealDouble', 'debt'
  @(r) call(with(in, 'maturity', in.maturity(1:nObs - r))), 'structpf:seriesLength', 'maturity has'
  @(r) call(with(in, 'maturity', true(nObs, 1))), 'structpf:notRealDouble', 'maturity'
};
for r = 1:5
  for k = 1:rows(refusals)
    f = refusals{k, 1};
    text = refusals{k, 3};
    if is_function_handle(text)
      text = text(r);
    end
    expect_failure(@() f(r), refusals{k, 2}, text);
    count = count + 1;
  end
end

% ---- Failed brackets, at observations all through the series -------------
% The three diagnostic lines are printed, then the error structpf:bracket;
% evalc keeps the lines off this session's output.
failures = {
  @(x, k) setelement(x, 'debt', k, -80)
  @(x, k) setelement(x, 'maturity', k, -1)
  @(x, k) setelement(x, 'equity', k, NaN)
  @(x, k) setelement(x, 'equity', k, -Inf)
  @(x, k) setelement(x, 'equity', k, -1000)
};
for k = 1:nObs
  for j = 1:numel(failures)
    bad = failures{j}(in, k);
    expect_failure(@() call(bad), 'structpf:bracket', 'bracketing is not done in GetlnV_center');
    count = count + 1;
  end
end

% ---- The pass-limit warning as an error: it leaves the run mid-way -------
state = warning();
warning('error', 'structpf:maxiter');
for k = 1:nObs
  bad = setelement(in, 'equity', k, Inf);
  expect_failure(@() call(bad), 'structpf:maxiter', 'MAXITER reached in GetlnV_center');
  count = count + 1;
end
warning(state);

% ---- Degenerate inputs that return, with the early stop's markers --------
warning('off', 'structpf:maxiter');
stops = {
  % inputs, first stopped observation, whether ln(B/M) there is NaN (else -Inf)
  with(in, 'params', setfield(p, 'sigma', 0)), 1, true
  with(in, 'params', setfield(p, 'dt', 0)), 1, true
  with(in, 'x0', NaN(size(in.x0))), 1, true
  with(in, 'x0', Inf(size(in.x0))), 1, false
  setelement(in, 'equity', 5, 0), 5, true
  setelement(in, 'equity', 7, -5), 7, true
  setelement(in, 'equity', 3, Inf), 3, false
};
for r = 1:5
  for j = 1:rows(stops)
    [l, v] = call(stops{j, 1});
    stop = stops{j, 2};
    assert(all(isfinite(l(1:stop - 1))) && all(isfinite(v(1:stop - 1))), 'stop case %d: early entries', j);
    assert(all(v(stop:end) == -9999), 'stop case %d: meanV markers', j);
    if stops{j, 3}
      assert(all(isnan(l(stop:end))), 'stop case %d: logLik not NaN', j);
    else
      assert(all(l(stop:end) == -Inf), 'stop case %d: logLik not -Inf', j);
    end
    count = count + 1;
  end
end
warning(state);

% ---- The good call, after all that ---------------------------------------
[l, v] = call(in);
got = cellstr(num2hex([l; v]));
assert(numel(got) == numel(fresh), 'the good call gave %d numbers, the fresh session %d', numel(got), numel(fresh));
for k = 1:numel(got)
  assert(strcmp(got{k}, fresh{k}), 'output word %d: %s here, %s in a fresh session', k, got{k}, fresh{k});
end
printf('bad_call_session: %d bad calls in one session, then the good call equal to a fresh session''s, bit for bit\n', count);
assert(count >= 300, 'only %d bad calls', count);
end

function words = fresh_session_words(octave_cli, here, module_dir)
file = [tempname() '.hex'];
command = sprintf('"%s" --no-gui --norc --quiet --eval "addpath(''%s''); addpath(''%s''); write_good_call(''%s'');"', ...
                  octave_cli, here, module_dir, file);
[status, output] = system(command);
assert(status == 0, 'the fresh session failed with status %d: %s', status, output);
words = strsplit(strtrim(fileread(file)), "\n");
words = cellfun(@strtrim, words, 'UniformOutput', false)';
delete(file);
end

function expect_failure(f, identifier, text)
% f must end in an error with this identifier ('' for none) whose message
% contains text.
try
  evalc('f();');
catch err
  assert(strcmp(err.identifier, identifier), 'identifier "%s", expected "%s" (message: %s)', err.identifier, ...
         identifier, err.message);
  assert(~isempty(strfind(err.message, text)), 'message "%s" lacks "%s"', err.message, text);
  return;
end
error('bad_call_session:noError', 'no error, expected "%s" with "%s"', identifier, text);
end

function [logLik, meanV] = call(in)
[logLik, meanV] = structpf(in.params, in.x0, in.R, in.seed, in.equity, in.debt, in.maturity);
end

function four_outputs(in)
[a, b, c, d] = structpf(in.params, in.x0, in.R, in.seed, in.equity, in.debt, in.maturity); %#ok<ASGLU>
end

function in = with(in, name, value)
in.(name) = value;
end

function in = setelement(in, name, k, value)
in.(name)(k) = value;
end

function name = field(r)
names = {'sigma', 'r', 'mu', 'dt', 'delta'};
name = names{1 + mod(r, numel(names))};
end

function name = scale(r)
% The parameters that must not be negative.
names = {'sigma', 'dt', 'delta'};
name = names{1 + mod(r, numel(names))};
end
