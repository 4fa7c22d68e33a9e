function test_warning()
% The pass-limit warning carries the identifier structpf:maxiter: shown, and
% the call goes on; turned into an error, it ends the call and the session
% goes on.
in = structpf_case();
[refL, refV] = call_structpf(in);

% E = 1e10 with K = 8e9: the tolerance cannot be met, every inversion runs
% all its passes.
hard = in;
hard.x0 = log(1.8e10) + 0.02 * sin((1:100)');
hard.equity = 1e10;
hard.debt = 8e9;
hard.maturity = 1;
ref = host_call(hard);
assert(~ref.failed, 'host_call failed');

state = warning();
warning('off', 'backtrace');
lastwarn('');
[l, v] = call_structpf(hard);
[message, identifier] = lastwarn();
assert(strcmp(identifier, 'structpf:maxiter'), 'warning identifier "%s"', identifier);
assert(isequal(listed_identifiers('warning'), {identifier}), 'help structpf lists the warning as %s', ...
       strjoin(listed_identifiers('warning'), ', '));
% The host puts the function's name in front, as with errors.
assert(strcmp(message, 'structpf: MAXITER reached in GetlnV_center'), 'warning "%s"', message);
expect_same_words(l, ref.logLik, 'logLik after warnings');
expect_same_words(v, ref.meanV, 'meanV after warnings');

warning('error', 'structpf:maxiter');
expect_error(@() call_structpf(hard), 'structpf:maxiter', 'MAXITER reached in GetlnV_center');
warning(state);

[l, v] = call_structpf(in);
expect_same_words(l, hex_words(refL), 'logLik after the warning as error');
expect_same_words(v, hex_words(refV), 'meanV after the warning as error');
end
